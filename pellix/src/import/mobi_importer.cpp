#include "import/mobi_importer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>
#include <unordered_set>

#include "import/kindle_chapter.hpp"
#include "import/openers.hpp"
#include "mobi/filepos_anchors.hpp"
#include "mobi/text_sections.hpp"
#include "mobi/indx.hpp"
#include "mobi/toc.hpp"
#include "mobi/xhtml_repair.hpp"
#include "util/text_decode.hpp"

namespace pellix::import::mobi {

namespace {

namespace headers = pellix::mobi::headers;

constexpr std::string_view kContent = "content.html";

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// How much text a section holds at least before it may be cut off.
constexpr std::uint64_t kMinSection = 64 * 1024;
// The most an anchor inserted before a link target takes:
// `<a id="filepos…"></a>` with a 20-digit position.
constexpr std::uint64_t kAnchorRoom = 40;
// Enough of the text's start to see whether it is a whole document.
constexpr std::size_t kWholeDocumentMarks = 16;
constexpr const char* kBlank = " \t\r\n\f\v";

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Error text_changed() { return Error::invalid_data("Book text changed while it was read"); }

// The split: a file ends before a contents position (a chapter a file),
// before a page break once it holds this much text, and before any block
// once it grows past the largest size; only a contents position leaves less
// than a scrap of text after it.
constexpr std::uint64_t kMinBreakFile = 4 * 1024;
constexpr std::uint64_t kMinContentsFile = 128;
constexpr std::uint64_t kMinTail = 1024;
constexpr std::uint64_t kMaxFile = 192 * 1024;

struct Cut {
  std::uint64_t at;
  bool page_break;
};

// Where files begin (the first at 0): at the cuts the rules above choose.
// `contents` holds the contents positions, sorted.
std::vector<std::uint64_t> choose_files(const std::vector<Cut>& cuts, const std::vector<std::uint64_t>& contents,
                                        std::uint64_t length) {
  std::vector<std::uint64_t> starts{0};
  std::size_t t = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::uint64_t at = cuts[i].at;
    if (at <= starts.back() || at >= length) continue;
    const std::uint64_t next = i + 1 < cuts.size() ? cuts[i + 1].at : length;
    while (t < contents.size() && contents[t] < at) ++t;
    // A contents entry that points between this cut and the next is best
    // served by a file that begins here.
    const bool contents_here = t < contents.size() && contents[t] < next;
    const std::uint64_t size = at - starts.back();
    const bool room_after = length - at >= kMinTail;
    if ((contents_here && size >= kMinContentsFile) ||
        (room_after && ((cuts[i].page_break && size >= kMinBreakFile) || size >= kMaxFile)))
      starts.push_back(at);
  }
  return starts;
}

}  // namespace

// What a first reading of the text finds, one record's text held at a time.
struct TextSurvey {
  std::uint64_t length = 0;
  std::uint64_t high_bytes = 0;        // bytes 0x80-0xFF, which may grow in UTF-8
  std::vector<std::uint64_t> targets;  // the positions links and the contents name, sorted, once each
  bool whole_document = false;         // the text begins with "<!DOCTYPE" or "<html"
  bool doctype = false;                // the text begins with "<!DOCTYPE"
  std::vector<std::uint64_t> file_starts;  // where each file begins, the first at 0
  std::string head;  // a whole document's text before its body content, which every file repeats
};

namespace {

Result<std::shared_ptr<const TextSurvey>> survey_text(kindle::TextRecords& records,
                                                                std::span<const std::uint64_t> toc_positions) {
  auto survey = std::make_shared<TextSurvey>();
  pellix::mobi::FileposTargets found;
  Bytes piece;
  std::string start;  // the text's first bytes after leading white space
  std::optional<pellix::mobi::SectionCuts> cuts;  // once the start tells how the text begins
  std::vector<Cut> found_cuts;
  std::string pending;  // the text from `base` on, kept for the cut finder
  std::uint64_t base = 0;
  auto keep_head = [&]() {
    if (survey->head.empty() && base == 0)
      if (auto body = cuts->body_start(); body && *body > 0 && *body <= pending.size())
        survey->head = pending.substr(0, *body);
  };
  auto find_cuts = [&]() {
    while (auto cut = cuts->next(pending, base, found_cuts.empty() ? 0 : found_cuts.back().at + 1)) {
      found_cuts.push_back({*cut, cuts->at_page_break()});
      keep_head();
      // The finder stands at the cut: what lies before it is read.
      if (*cut - base >= kMinSection) {
        pending.erase(0, *cut - base);
        base = *cut;
      }
    }
    keep_head();
  };
  for (std::uint64_t u = 1; u <= records.count(); ++u) {
    piece.clear();
    if (auto s = records.append(u, piece); !s) return std::unexpected(std::move(s.error()));
    survey->length += piece.size();
    if (survey->length > kindle::kMaxBookText)
      return std::unexpected(
          Error::invalid_data("Book text exceeds " + std::to_string(kindle::kMaxBookText >> 20) + " MiB"));
    std::string_view text = as_text(piece);
    found.add(text);
    survey->high_bytes += static_cast<std::uint64_t>(
        std::count_if(piece.begin(), piece.end(), [](std::uint8_t b) { return b >= 0x80; }));
    if (start.size() < kWholeDocumentMarks) {
      std::string_view t = text;
      if (start.empty()) t.remove_prefix(std::min(t.size(), t.find_first_not_of(kBlank)));
      start.append(t.substr(0, kWholeDocumentMarks - start.size()));
    }
    pending.append(text);
    if (!cuts && (start.size() >= kWholeDocumentMarks || u == records.count())) {
      survey->doctype = start.starts_with("<!DOCTYPE");
      survey->whole_document = survey->doctype || start.starts_with("<html");
      cuts.emplace(!survey->whole_document);
    }
    if (cuts) find_cuts();
  }
  survey->targets = found.finish();
  survey->targets.insert(survey->targets.end(), toc_positions.begin(), toc_positions.end());
  std::sort(survey->targets.begin(), survey->targets.end());
  survey->targets.erase(std::unique(survey->targets.begin(), survey->targets.end()), survey->targets.end());
  std::vector<std::uint64_t> contents(toc_positions.begin(), toc_positions.end());
  std::sort(contents.begin(), contents.end());
  survey->file_starts = choose_files(found_cuts, contents, survey->length);
  return std::shared_ptr<const TextSurvey>(std::move(survey));
}

// The number of the file `name` names among a split book's `names`, none
// when it names none of them. The number is read back out of the name (see
// file_name), so that a book of many files and many links is not searched
// name by name for every link.
std::optional<std::size_t> file_index(const std::vector<std::string>& names, std::string_view name) {
  std::size_t n = 0;
  if (name != kContent) {
    static constexpr std::string_view kStem = "content_", kExtension = ".html";
    if (!name.starts_with(kStem) || !name.ends_with(kExtension)) return std::nullopt;
    const std::string_view digits = name.substr(kStem.size(), name.size() - kStem.size() - kExtension.size());
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  }
  if (n >= names.size() || names[n] != name) return std::nullopt;
  return n;
}

// The href values of `doc` that name another file's anchor the file does not
// hold lose their attribute; `ids` holds each file's anchor ids.
void drop_dead_links(Bytes& doc, const std::vector<std::string>& names,
                     const std::vector<std::unordered_set<std::string>>& ids) {
  static constexpr std::string_view kHref = " href=\"";
  std::string_view s = as_text(doc);
  Bytes out;
  std::size_t from = 0;
  for (auto at = s.find(kHref); at != std::string_view::npos; at = s.find(kHref, at + 1)) {
    const std::size_t value = at + kHref.size();
    const auto close = s.find('"', value);
    if (close == std::string_view::npos) break;
    const std::string_view href = s.substr(value, close - value);
    const auto hash = href.find('#');
    if (hash == std::string_view::npos) continue;
    const auto file = file_index(names, href.substr(0, hash));
    if (!file) continue;
    if (ids[*file].count(std::string(href.substr(hash + 1)))) continue;
    if (out.empty()) out.reserve(doc.size());
    out.insert(out.end(), doc.begin() + static_cast<std::ptrdiff_t>(from), doc.begin() + static_cast<std::ptrdiff_t>(at));
    from = close + 1;
  }
  if (from == 0) return;
  out.insert(out.end(), doc.begin() + static_cast<std::ptrdiff_t>(from), doc.end());
  doc = std::move(out);
}

// The position anchors ("filepos{n}") a built file holds.
std::unordered_set<std::string> anchor_ids(const Bytes& doc) {
  static constexpr std::string_view kId = " id=\"filepos";
  std::unordered_set<std::string> out;
  std::string_view s = as_text(doc);
  for (auto at = s.find(kId); at != std::string_view::npos; at = s.find(kId, at + 1)) {
    const std::size_t value = at + 5;
    const auto close = s.find('"', value);
    if (close == std::string_view::npos) break;
    out.emplace(s.substr(value, close - value));
  }
  return out;
}

}  // namespace

TocEntry default_toc_entry(const Metadata& metadata) { return TocEntry(metadata.title, std::string(kContent)); }

std::string escape_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string file_name(std::size_t n) {
  if (n == 0) return std::string(kContent);
  char buf[40];
  std::snprintf(buf, sizeof buf, "content_%04zu.html", n);
  return buf;
}

std::string rewrite_references(std::string_view doc,
                               const std::function<std::optional<std::string>(std::string_view)>& image_path,
                               const std::function<std::string(std::uint64_t)>& position_href) {
  std::string out;
  out.reserve(doc.size() + doc.size() / 10);
  std::size_t p = 0;
  while (p < doc.size()) {
    if (p + 10 < doc.size() && doc.compare(p, 10, "recindex=\"") == 0) {
      auto close = doc.find('"', p + 10);
      if (close != std::string_view::npos) {
        if (auto path = image_path(doc.substr(p + 10, close - p - 10))) {
          out += "src=\"";
          out += *path;
          out += '"';
          p = close + 1;
          continue;
        }
      }
    }
    if (p + 8 < doc.size() && doc.compare(p, 8, "filepos=") == 0 && ascii_digit(doc[p + 8])) {
      std::size_t e = p + 8;
      std::uint64_t v = 0;
      bool fits = true;
      while (e < doc.size() && ascii_digit(doc[e])) {
        unsigned d = doc[e] - '0';
        if (v > (UINT64_MAX - d) / 10) fits = false;
        else v = v * 10 + d;
        ++e;
      }
      if (fits) {
        out += "href=\"";
        if (position_href) {
          out += position_href(v);
        } else {
          out += "#filepos";
          out += std::to_string(v);
        }
        out += '"';
        p = e;
        continue;
      }
    }
    out += doc[p++];
  }
  return out;
}

Result<std::unique_ptr<MobiImporter>> parse(io::ByteSource source) {
  auto r0 = kindle::open_record0(std::move(source));
  if (!r0) return std::unexpected(std::move(r0.error()));
  std::unique_ptr<MobiImporter> imp(new MobiImporter(std::move(r0->file)));
  imp->header_ = r0->header;
  const auto& h = imp->header_;
  imp->metadata_ = kindle::build_metadata(imp->file_.pdb, h, r0->exth);
  if (r0->exth && r0->exth->cover_offset) {
    // The cover is counted in records from the first image, as the image
    // references are, so a record that is no image shifts nothing.
    for (const auto& img : kindle::list_images(imp->file_, 0, h.first_image_index))
      if (img.number == *r0->exth->cover_offset) imp->metadata_.cover_image = img.path;
  }
  if (h.ncx_index == headers::kNoIndex) {
    imp->toc_.push_back(default_toc_entry(imp->metadata_));
  } else {
    pellix::mobi::index::RecordReader reader = [&](std::uint64_t i) { return imp->file_.record(0, i); };
    auto index = pellix::mobi::index::parse_index(reader, h.ncx_index, kindle::index_encoding(h));
    if (!index) {
      imp->toc_.push_back(default_toc_entry(imp->metadata_));
    } else {
      auto ncx = pellix::mobi::index::read_ncx_entries(index->entries, index->cncx);
      for (const auto& e : ncx) imp->toc_positions_.push_back(e.file_position);
      imp->toc_ = kindle::toc_from_ncx(pellix::mobi::parser::build_ncx_tree(ncx, pellix::mobi::parser::Mobi6Targets{}));
    }
  }
  // The text is read now, so that the files it is split into are known; a
  // text that cannot be read leaves the book one file, and reading it again
  // for that file reports the fault.
  if (!imp->survey() || imp->survey_->file_starts.size() <= 1) {
    imp->spine_.push_back({std::uint64_t{h.text_record_count} * h.text_record_size, 0});
    imp->file_names_ = {std::string(kContent)};
    return imp;
  }
  const auto& starts = imp->survey_->file_starts;
  for (std::size_t f = 0; f < starts.size(); ++f) {
    const std::uint64_t end = f + 1 < starts.size() ? starts[f + 1] : imp->survey_->length;
    imp->spine_.push_back({end - starts[f], static_cast<ChapterId>(f)});
    imp->file_names_.push_back(file_name(f));
  }
  // Contents entries point into the file that holds their position.
  static constexpr std::string_view kPosition = "content.html#filepos";
  std::vector<TocEntry*> stack;
  for (auto& e : imp->toc_) stack.push_back(&e);
  while (!stack.empty()) {
    TocEntry* e = stack.back();
    stack.pop_back();
    for (auto& c : e->children) stack.push_back(&c);
    if (!e->href.starts_with(kPosition)) continue;
    std::uint64_t position = 0;
    const std::string_view digits = std::string_view(e->href).substr(kPosition.size());
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), position);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) continue;
    e->href = imp->file_names_[imp->file_of(position)] + "#filepos" + std::string(digits);
  }
  return imp;
}

Status MobiImporter::survey() {
  auto records = kindle::TextRecords::open(file_, 0, header_);
  if (!records) return std::unexpected(std::move(records.error()));
  auto s = survey_text(*records, toc_positions_);
  if (!s) return std::unexpected(std::move(s.error()));
  survey_ = std::move(*s);
  return {};
}

std::size_t MobiImporter::file_of(std::uint64_t position) const {
  if (!survey_ || file_names_.size() <= 1) return 0;
  const auto& starts = survey_->file_starts;
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
}

Result<std::unique_ptr<MobiImporter>> open(const std::filesystem::path& path) {
  auto source = io::ByteSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return parse(std::move(*source));
}

Result<ir::Chapter> MobiImporter::load_chapter(ChapterId id) { return load_kindle_chapter(*this, id, stylesheets_); }

std::optional<std::string_view> MobiImporter::source_id(ChapterId id) const {
  if (id >= file_names_.size()) return std::nullopt;
  return std::string_view(file_names_[id]);
}

Status MobiImporter::build_files() {
  if (!survey_)
    if (auto s = survey(); !s) return s;
  const TextSurvey& survey = *survey_;
  auto records = kindle::TextRecords::open(file_, 0, header_);
  if (!records) return std::unexpected(std::move(records.error()));
  const auto& targets = survey.targets;
  const bool whole = survey.whole_document;
  const bool utf8_book = header_.text_encoding == headers::TextEncoding::Utf8;
  const std::size_t file_count = file_names_.size();
  // A book read as one file at open (its text unreadable then) stays one.
  const std::vector<std::uint64_t> starts =
      file_count == survey.file_starts.size() ? survey.file_starts : std::vector<std::uint64_t>{0};

  auto images = kindle::list_images(file_, 0, header_.first_image_index);
  auto image_path = [&](std::string_view key) -> std::optional<std::string> {
    // "00001" names the first image record, counted as a distance in records.
    if (key.size() != 5) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : key) {
      if (!ascii_digit(c)) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n == 0) return std::nullopt;
    for (const auto& img : images)
      if (img.number == n - 1) return img.path;
    return std::nullopt;
  };
  std::size_t file = 0;  // the file being built
  // A link to a position in another file names that file.
  std::function<std::string(std::uint64_t)> position_href;
  if (file_count > 1)
    position_href = [&](std::uint64_t v) {
      const std::size_t f = std::min(file_of(v), file_count - 1);
      return (f == file ? std::string() : file_names_[f]) + "#filepos" + std::to_string(v);
    };
  pellix::mobi::DocumentLinkCheck other_file;
  if (file_count > 1)
    other_file = [&](std::string_view href) {
      return file_index(file_names_, href.substr(0, href.find('#'))).has_value();
    };

  // Second reading: the text cut into sections where no element spans the
  // cut (every file begins at such a cut); each gets its anchors, becomes
  // UTF-8 (whatever the book's encoding), has its references rewritten and
  // is repaired into its file. Room for a file as the text predicts it: its
  // text, a windows-1252 byte's growth to at most three UTF-8 bytes, an
  // anchor per target and a margin for what the repair adds (quotes, end
  // tags). Should a section still not fit, room grows by a step, not by
  // doubling the file.
  std::vector<Bytes> built(file_count);
  const std::uint64_t growth = utf8_book ? 0 : 2 * survey.high_bytes;
  auto file_end = [&](std::size_t f) { return f + 1 < starts.size() ? starts[f + 1] : survey.length; };
  auto reserve_file = [&](std::size_t f) {
    const std::uint64_t text = file_end(f) - starts[f];
    const std::uint64_t share = survey.length ? growth * text / survey.length : 0;
    built[f].reserve(text + share + kAnchorRoom * targets.size() / file_count + text / 16 + 1024);
  };
  reserve_file(0);
  auto repair = std::make_unique<pellix::mobi::SectionedRepair>(metadata_.title, built[0], other_file);
  pellix::mobi::SectionCuts cuts(!whole);
  // A text that is no whole document is body content from its start, put in
  // a document as the template does; every section after the first is body
  // content too, parsed in the same mode. A file after the first begins with
  // the whole document's head, or as body content.
  const bool standards = !whole || survey.doctype;
  auto decode = [&](std::string_view raw) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    return utf8_book ? util::decode_utf8_lossy(bytes) : util::decode_windows_1252(bytes);
  };
  const std::string file_prefix =
      whole && !survey.head.empty() ? rewrite_references(decode(survey.head), image_path) : "<!DOCTYPE html><body>";
  std::string prefix = whole ? std::string() : "<!DOCTYPE html><body>\n";
  std::string pending;  // the text from `base` on, not yet repaired
  std::uint64_t base = 0;
  auto next_target = targets.cbegin();
  auto repair_section = [&](std::string_view section, bool last) -> Status {
    std::string anchored;
    pellix::mobi::insert_section_anchors(section, base, last, next_target, targets.cend(), anchored);
    std::string utf8 = decode(anchored);
    anchored = std::string();
    std::string markup = prefix + rewrite_references(utf8, image_path, position_href);
    if (last && !whole) markup += "\n</body>\n</html>";
    utf8 = std::string();
    prefix = standards ? "<!DOCTYPE html><body>" : "<body>";
    Bytes& out = built[file];
    if (const std::size_t need = markup.size() + markup.size() / 8 + 1024; out.capacity() - out.size() < need)
      out.reserve(out.size() + need + survey.length / 16 / file_count);
    return repair->add(markup);
  };
  auto next_file = [&]() {
    repair->finish();
    ++file;
    reserve_file(file);
    repair = std::make_unique<pellix::mobi::SectionedRepair>(metadata_.title, built[file], other_file);
    prefix = file_prefix;
  };
  Bytes piece;
  for (std::uint64_t u = 1; u <= records->count(); ++u) {
    piece.clear();
    if (auto s = records->append(u, piece); !s) return std::unexpected(std::move(s.error()));
    pending.append(as_text(piece));
    if (base + pending.size() > survey.length) return std::unexpected(text_changed());
    for (;;) {
      const std::uint64_t file_cut = file + 1 < starts.size() ? starts[file + 1] : UINT64_MAX;
      auto cut = cuts.next(pending, base, std::min(base + kMinSection, file_cut));
      if (!cut) break;
      if (*cut > file_cut) return std::unexpected(text_changed());
      if (auto s = repair_section(std::string_view(pending).substr(0, *cut - base), false); !s)
        return std::unexpected(std::move(s.error()));
      pending.erase(0, *cut - base);
      base = *cut;
      if (*cut == file_cut) next_file();
    }
  }
  if (base + pending.size() != survey.length || file + 1 != starts.size()) return std::unexpected(text_changed());
  if (auto s = repair_section(pending, true); !s) return std::unexpected(std::move(s.error()));
  pending = std::string();
  repair->finish();
  repair.reset();

  if (file_count > 1) {
    // Links and contents entries to another file's anchor are kept only
    // where that file holds the anchor.
    std::vector<std::unordered_set<std::string>> ids;
    for (const auto& b : built) ids.push_back(anchor_ids(b));
    for (auto& b : built) drop_dead_links(b, file_names_, ids);
    std::vector<TocEntry*> stack;
    for (auto& e : toc_) stack.push_back(&e);
    while (!stack.empty()) {
      TocEntry* e = stack.back();
      stack.pop_back();
      for (auto& c : e->children) stack.push_back(&c);
      const auto hash = e->href.find('#');
      if (hash == std::string::npos) continue;
      const auto f = file_index(file_names_, std::string_view(e->href).substr(0, hash));
      if (f && !ids[*f].count(e->href.substr(hash + 1))) e->href.resize(hash);
    }
  }
  files_.assign(file_count, std::nullopt);
  for (std::size_t f = 0; f < file_count; ++f) files_[f] = std::move(built[f]);
  return {};
}

Result<Bytes> MobiImporter::load_raw(ChapterId id) {
  if (id >= file_names_.size())
    return std::unexpected(Error::not_found("Chapter " + std::to_string(id) +
                                            (file_names_.size() == 1 ? " not found (MOBI6 has single chapter)" : " not found")));
  // The files are as long as the book's text: each is handed over rather
  // than kept, and all are built again should one be asked for once more.
  if (id >= files_.size() || !files_[id])
    if (auto s = build_files(); !s) return std::unexpected(std::move(s.error()));
  Bytes out = std::move(*files_[id]);
  files_[id].reset();
  return out;
}

std::vector<std::filesystem::path> MobiImporter::list_assets() const {
  std::vector<std::filesystem::path> out;
  for (auto& img : kindle::list_images(file_, 0, header_.first_image_index)) out.emplace_back(img.path);
  return out;
}

Result<Bytes> MobiImporter::load_asset(const std::filesystem::path& path) {
  return kindle::load_image(file_, 0, header_.first_image_index, path);
}

}  // namespace pellix::import::mobi

namespace pellix::import {

Result<std::unique_ptr<Importer>> open_mobi(const std::filesystem::path& path) {
  auto r = mobi::open(path);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::unique_ptr<Importer>(std::move(*r));
}

}  // namespace pellix::import
