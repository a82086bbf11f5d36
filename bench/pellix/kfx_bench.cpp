// The KFX reader: Ion decoding throughput, whole-book conversion against the
// same content as an AZW3 book, a flat chapter at two sizes, and a book whose
// text is spread over many content entities against one with few.
//   build/bin/pellix_kfx_bench                      the benchmarks
//   build/bin/pellix_kfx_bench --write-fixtures DIR  writes ion.bin (the Ion
//     stream the decoding benchmark reads) with symbols.ion (its symbol table),
//     book200.kfx and book200.azw3, for
//     bench/pellix/kfx_convert_bench.sh (memory, and the ion-js reference)
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "pellix/book.hpp"
#include "import/azw3_importer.hpp"
#include "import/kfx_importer.hpp"
#include "kfx/kfx_builder.hpp"
#include "kindle/kf8_builder.hpp"
#include "pellix/export_epub.hpp"

namespace {

namespace tk = pellix_test::kfx;

// Prose of made-up words, some of them accented, `n` paragraphs of ~60 words.
std::vector<std::string> paragraphs(std::size_t n, unsigned seed = 7) {
  static const char* kSyllables[] = {"ka", "lo", "mer", "tis", "an", "dre", "u", "vel", "sho", "pri", "gan", "e",
                                     "ri", "to", "wen", "bal", "cor", "fi", "nu", "ste", "\xC3\xA9", "ith", "ou"};
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string p;
    for (int w = 0; w < 60; ++w) {
      if (w) p += ' ';
      for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) p += kSyllables[rng() % std::size(kSyllables)];
    }
    p += '.';
    out.push_back(std::move(p));
  }
  return out;
}

// A book of `chapters` chapters of `per_chapter` paragraphs each (a heading
// first), styled and with one link span per paragraph, its text spread over
// `content_entities` content entities.
tk::BookSpec prose_book(std::size_t chapters, std::size_t per_chapter, std::size_t content_entities) {
  tk::BookSpec b;
  b.metadata = {{"title", "Bench Book"}, {"author", "Bench"}, {"language", "en"}};
  b.styles = {{"body", {{47, tk::structure({{307, tk::floating(1.0)}, {306, tk::symbol(308)}})}}}};
  b.anchors = {{"start", std::nullopt, 0}};
  b.content_entities = content_entities;
  auto text = paragraphs(chapters * per_chapter);
  for (std::size_t c = 0; c < chapters; ++c) {
    tk::ChapterSpec ch{"c" + std::to_string(c), {}};
    tk::ItemSpec h;
    h.text = "Chapter " + std::to_string(c + 1);
    h.heading = 1;
    ch.items.push_back(std::move(h));
    for (std::size_t p = 0; p < per_chapter; ++p) {
      tk::ItemSpec item;
      item.text = std::move(text[c * per_chapter + p]);
      item.style = "body";
      item.spans = {{0, 5, "start"}};
      ch.items.push_back(std::move(item));
    }
    b.chapters.push_back(std::move(ch));
    b.toc.push_back({"Chapter " + std::to_string(c + 1), c, {}});
  }
  return b;
}

// The same content as an AZW3 book: one part per chapter.
tk::Bytes prose_azw3(std::size_t chapters, std::size_t per_chapter) {
  using namespace pellix_test::kindle;
  Kf8BookSpec spec;
  spec.title = "Bench Book";
  spec.flows = {"p { margin-top: 1em }"};
  auto text = paragraphs(chapters * per_chapter);
  for (std::size_t c = 0; c < chapters; ++c) {
    std::string body = "<h1>Chapter " + std::to_string(c + 1) + "</h1>";
    for (std::size_t p = 0; p < per_chapter; ++p) {
      const auto& t = text[c * per_chapter + p];
      body += "<p class=\"body\"><a href=\"#start\">" + t.substr(0, 5) + "</a>" + t.substr(5) + "</p>";
    }
    spec.parts.push_back({kKf8Head, kKf8Tail, {body}});
    spec.toc.push_back({"Chapter " + std::to_string(c + 1), static_cast<std::uint32_t>(c), 0});
  }
  return build_kf8_book(spec);
}

// An Ion stream shaped like a storyline with its text: ~5 MB.
tk::Bytes ion_fixture() {
  auto text = paragraphs(12000);
  std::vector<tk::IonValue> items;
  for (std::size_t i = 0; i < text.size(); ++i)
    items.push_back(tk::structure(
        {{155, tk::integer(static_cast<std::int64_t>(100000 + i))},
         {159, tk::symbol(269)},
         {145, tk::structure({{4, tk::symbol(900)}, {403, tk::integer(static_cast<std::int64_t>(i))}})},
         {157, tk::symbol(901)},
         {142, tk::list({tk::structure({{143, tk::integer(0)}, {144, tk::integer(5)}, {179, tk::symbol(902)}})})},
         {244, tk::string(std::move(text[i]))},
         {47, tk::structure({{307, tk::floating(1.5)}, {306, tk::symbol(308)}})}}));
  return tk::ion_stream(tk::structure({{176, tk::symbol(903)}, {146, tk::list(std::move(items))}}));
}

void BM_IonParse(benchmark::State& state) {
  const auto bytes = ion_fixture();
  for (auto _ : state) {
    auto v = pellix::kfx::ion::parse_stream(bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_IonParse)->Unit(benchmark::kMillisecond);

void convert(pellix::Book& book) {
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({}, book, out);
  if (!r) std::abort();
  benchmark::DoNotOptimize(out.str().size());
}

void BM_ConvertKfx200(benchmark::State& state) {
  const auto file = tk::build_book(prose_book(200, 20, 1));
  for (auto _ : state) {
    auto imp = pellix::import::kfx::parse(pellix::io::ByteSource::from_bytes(file));
    pellix::Book book(std::move(*imp));
    convert(book);
  }
}
BENCHMARK(BM_ConvertKfx200)->Unit(benchmark::kMillisecond);

void BM_ConvertAzw3_200(benchmark::State& state) {
  const auto file = prose_azw3(200, 20);
  for (auto _ : state) {
    auto imp = pellix::import::azw3::parse(pellix::io::ByteSource::from_bytes(file));
    pellix::Book book(std::move(*imp));
    convert(book);
  }
}
BENCHMARK(BM_ConvertAzw3_200)->Unit(benchmark::kMillisecond);

// One chapter of state.range(0) paragraphs, loaded from an opened book.
void BM_FlatChapter(benchmark::State& state) {
  const auto file = tk::build_book(prose_book(1, static_cast<std::size_t>(state.range(0)), 1));
  auto imp = pellix::import::kfx::parse(pellix::io::ByteSource::from_bytes(file));
  (void)(*imp)->load_chapter(0);  // content lists and indexes read once
  for (auto _ : state) {
    auto c = (*imp)->load_chapter(0);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_FlatChapter)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Open and load every chapter of 10 chapters x 2,000 paragraphs, the text in
// state.range(0) content entities.
void BM_ContentEntities(benchmark::State& state) {
  const auto file = tk::build_book(prose_book(10, 2000, static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto imp = pellix::import::kfx::parse(pellix::io::ByteSource::from_bytes(file));
    for (pellix::ChapterId i = 0; i < 10; ++i) benchmark::DoNotOptimize((*imp)->load_chapter(i));
  }
}
BENCHMARK(BM_ContentEntities)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void write_file(const std::filesystem::path& p, const tk::Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-fixtures") == 0) {
    const std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);
    write_file(dir / "ion.bin", ion_fixture());
    // The symbol table the stream's local ids (852 upward) belong to.
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back("local" + std::to_string(i));
    write_file(dir / "symbols.ion", tk::doc_symbols_blob(names));
    write_file(dir / "book200.kfx", tk::build_book(prose_book(200, 20, 1)));
    write_file(dir / "book200.azw3", prose_azw3(200, 20));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
