// Export of a 200-chapter, 3 MB book through both paths of the EPUB writer,
// with throughput and the peak of the memory the export allocates.
//
// This program counts every allocation (malloc and friends are wrapped), so
// it is a target of its own rather than part of the shared benchmark binary.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <random>
#include <sstream>

#include "book_chapters.hpp"
#include "import/importer.hpp"
#include "pellix/book.hpp"
#include "ir/chapter.hpp"
#include "pellix/export_epub.hpp"

extern "C" {
// The glibc allocator's own entry points. The wrappers below call these because calling malloc or
// free by name would lead back into the wrappers themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
// Constant-initialised, so the counters are ready even for allocations made before or during the
// start-up of other static objects.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
// Counts the block's usable size instead of the requested size, because the free side can read
// back only the usable size. Both sides then add and subtract the same figure. A null block, from
// a failed allocation, changes nothing.
void grew(void* p) {
  if (!p) return;
  // fetch_add returns the total from before the addition, so the size is added once more to get
  // the total that includes this block.
  long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                  static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  // A failed exchange reloads peak with the value another thread stored, so the loop ends once
  // this total is stored or a total at least as high is already there.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void shrank(void* p) {
  if (p) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  grew(p);
  return p;
}
void* calloc(size_t a, size_t b) {
  void* p = __libc_calloc(a, b);
  grew(p);
  return p;
}
void* realloc(void* old, size_t n) {
  // The old size has to be read before the call, since realloc may release or move the block.
  shrank(old);
  void* p = __libc_realloc(old, n);
  // When a resize to a nonzero size fails, the old block is still allocated, so its size is
  // counted again. With n of 0 and a null result the block is gone and nothing is added back.
  grew(p ? p : (n ? old : nullptr));
  return p;
}
void free(void* p) {
  // Must come before the release, as the usable size cannot be read from a freed block.
  shrank(p);
  __libc_free(p);
}
void* aligned_alloc(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  grew(p);
  return p;
}
void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  grew(p);
  return p;
}
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  // Failure is reported through the return value, and *out is left as it was.
  if (!p) return 12;
  grew(p);
  *out = p;
  return 0;
}
}

namespace {

using pellix::ir::Role;

constexpr int kChapters = 200;
constexpr std::size_t kBookBytes = 3'000'000;

// The target is in bytes, not characters, and whole words are appended until it is reached. With
// 400 the result is 400 to 410 bytes, since the longest entry is 10 bytes plus its space.
std::string words(std::mt19937& rng, std::size_t bytes) {
  static const char* const vocab[] = {"the", "reader", "turned", "a", "page", "of", "night", "river", "and",
                                      "light", "slowly", "remembered", "城市", "雨", "书", "之", "walked",
                                      "into", "quiet", "morning", "letters", "were", "written", "long", "ago"};
  std::string s;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(vocab) - 1);
  while (s.size() < bytes) {
    s += vocab[pick(rng)];
    s += ' ';
  }
  return s;
}

// An in-memory book holding each chapter twice, as XHTML bytes and as a ready-made model, so
// neither form has to be read or parsed from a file. The constructor builds everything, and the
// other methods only read it.
class BenchImporter : public pellix::Importer {
 public:
  BenchImporter() {
    std::mt19937 rng(7);
    // What is left after the ten 20,000-byte images, shared between the chapters: (3,000,000 -
    // 200,000) / 200 = 14,000 bytes each.
    std::size_t per_chapter = (kBookBytes - 10 * 20000) / kChapters;
    pellix::ir::ComputedStyle para, head;
    para.text_indent = pellix::ir::Length::em(2);
    para.margin_bottom = pellix::ir::Length::px(4);
    head.font_weight = 700;
    head.text_align = pellix::ir::TextAlign::Center;
    for (int c = 0; c < kChapters; ++c) {
      sources_.push_back("Text/chapter" + std::to_string(c) + ".xhtml");
      std::string raw =
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html "
          "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head><body>\n";
      pellix::ir::Chapter ch;
      auto ps = ch.styles.intern(para), hs = ch.styles.intern(head);
      auto h = ch.push_node(Role::Heading, 1, hs, 0);
      ch.append_child(0, h);
      auto ht = ch.push_node(Role::Text, 0, 0, h);
      ch.append_child(h, ht);
      // The text goes into the chapter's own storage, and the node records only where it starts
      // and how long it is.
      auto [hs0, hl] = ch.push_text("Chapter " + std::to_string(c));
      ch.nodes[ht].text_start = hs0;
      ch.nodes[ht].text_len = hl;
      // Measured on the XHTML, markup included. The paragraph that crosses the limit is kept
      // whole, so a chapter ends slightly above 14,000 bytes.
      while (raw.size() < per_chapter) {
        std::string text = words(rng, 400);
        raw += "<p>" + text + "</p>\n";
        auto p = ch.push_node(Role::Paragraph, 0, ps, 0);
        ch.append_child(0, p);
        auto t = ch.push_node(Role::Text, 0, 0, p);
        ch.append_child(p, t);
        auto [s, n] = ch.push_text(text);
        ch.nodes[t].text_start = s;
        ch.nodes[t].text_len = n;
      }
      raw += "</body></html>\n";
      raws_.emplace_back(raw.begin(), raw.end());
      models_.push_back(std::move(ch));
      // The id is the chapter's index in sources_, raws_ and models_, so each pass of this loop
      // must add exactly one entry to all three.
      spine_.push_back({raw.size(), static_cast<pellix::ChapterId>(c)});
      toc_.emplace_back("Chapter " + std::to_string(c), sources_.back());
    }
    for (int i = 0; i < 10; ++i) {
      pellix::Bytes img(20000);
      // Random bytes leave deflate almost nothing to shrink, much like real compressed images.
      for (auto& b : img) b = static_cast<std::uint8_t>(rng());
      img[0] = 0xFF, img[1] = 0xD8, img[2] = 0xFF;
      assets_.push_back({"Images/i" + std::to_string(i) + ".jpg", std::move(img)});
    }
    meta_.title = "Benchmark";
    meta_.identifier = "bench";
  }
  // Counts the XHTML and the images but not the models, so both export paths are measured against
  // the same book size.
  std::size_t content_bytes() const {
    std::size_t n = 0;
    for (const auto& r : raws_) n += r.size();
    for (const auto& a : assets_) n += a.second.size();
    return n;
  }

  const pellix::Metadata& metadata() const override { return meta_; }
  std::span<const pellix::TocEntry> toc() const override { return toc_; }
  std::span<const pellix::Landmark> landmarks() const override { return {}; }
  std::span<const pellix::SpineItem> spine() const override { return spine_; }
  // Returns a copy, so the stored model survives repeated exports. The copy's memory counts
  // towards the peak when it is made during an export.
  pellix::Result<pellix::ir::Chapter> load_chapter(pellix::ChapterId id) override { return models_.at(id); }
  std::optional<std::string_view> source_id(pellix::ChapterId id) const override { return sources_.at(id); }
  pellix::Result<pellix::Bytes> load_raw(pellix::ChapterId id) override { return raws_.at(id); }
  std::vector<std::filesystem::path> list_assets() const override {
    std::vector<std::filesystem::path> out;
    for (const auto& a : assets_) out.emplace_back(a.first);
    return out;
  }
  pellix::Result<pellix::Bytes> load_asset(const std::filesystem::path& p) override {
    for (const auto& a : assets_)
      if (a.first == p.string()) return a.second;
    return std::unexpected(pellix::Error::not_found("no such asset"));
  }

 private:
  pellix::Metadata meta_;
  std::vector<pellix::TocEntry> toc_;
  std::vector<pellix::SpineItem> spine_;
  std::vector<std::string> sources_;
  std::vector<pellix::Bytes> raws_;
  std::vector<pellix::ir::Chapter> models_;
  std::vector<std::pair<std::string, pellix::Bytes>> assets_;
};

// Builds the book before the timed loop, then exports it to memory on each pass. The peak is taken
// relative to what was live just before the export, which leaves out the book's own storage.
void run_export(benchmark::State& state, bool normalise) {
  auto imp = std::make_unique<BenchImporter>();
  std::size_t bytes = imp->content_bytes();
  pellix::Book book(std::move(imp));
  if (normalise)  // chapters compiled once, as a book keeps them; the export is what is timed
    for (int c = 0; c < kChapters; ++c) (void)pellix::load_chapter(book, static_cast<pellix::ChapterId>(c));
  long long peak_extra = 0;
  std::size_t epub_size = 0;
  for (auto _ : state) {
    std::ostringstream out;
    long long base = g_live.load();
    // Restarts the peak from the current level; otherwise a higher peak from building the book or
    // from an earlier pass would hide this export's own.
    g_peak.store(base);
    pellix::export_::epub::ExportOptions options;
    options.deflate_level = static_cast<std::uint32_t>(state.range(0));
    options.normalize = normalise;
    auto r = pellix::export_::epub::export_epub(options, book, out);
    if (!r) state.SkipWithError(r.error().message.c_str());
    // Read before out.str() below, whose copy of the finished EPUB would otherwise be able to
    // raise the peak. The buffer inside out grows during the export and is included.
    peak_extra = std::max(peak_extra, g_peak.load() - base);
    epub_size = out.str().size();
    benchmark::DoNotOptimize(epub_size);
  }
  // Throughput is in bytes of book content read, not of EPUB written, so it stays comparable
  // between deflate levels.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["book_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["epub_MB"] = static_cast<double>(epub_size) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_extra) / 1e6;
  // Peak memory as a multiple of the content: a 6 MB peak for a 3 MB book gives 2.
  state.counters["peak_x_book"] = static_cast<double>(peak_extra) / static_cast<double>(bytes);
}

void BM_ExportPassThrough(benchmark::State& state) { run_export(state, false); }
void BM_ExportNormalised(benchmark::State& state) { run_export(state, true); }
// The argument is the deflate level: 6 is the writer's default, 1 shows how
// much of the time is compression.
BENCHMARK(BM_ExportPassThrough)->Arg(6)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportNormalised)->Arg(6)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
