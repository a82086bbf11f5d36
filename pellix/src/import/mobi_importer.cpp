#include "import/mobi_importer.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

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

// What a first reading of the text finds, one record's text held at a time.
struct TextSurvey {
  std::uint64_t length = 0;
  std::uint64_t high_bytes = 0;        // bytes 0x80-0xFF, which may grow in UTF-8
  std::vector<std::uint64_t> targets;  // the positions links and the contents name, sorted, once each
  bool whole_document = false;         // the text begins with "<!DOCTYPE" or "<html"
  bool doctype = false;                // the text begins with "<!DOCTYPE"
};

Result<TextSurvey> survey_text(kindle::TextRecords& records, std::span<const std::uint64_t> toc_positions) {
  TextSurvey survey;
  pellix::mobi::FileposTargets found;
  Bytes piece;
  std::string start;  // the text's first bytes after leading white space
  for (std::uint64_t u = 1; u <= records.count(); ++u) {
    piece.clear();
    if (auto s = records.append(u, piece); !s) return std::unexpected(std::move(s.error()));
    survey.length += piece.size();
    if (survey.length > kindle::kMaxBookText)
      return std::unexpected(
          Error::invalid_data("Book text exceeds " + std::to_string(kindle::kMaxBookText >> 20) + " MiB"));
    std::string_view text = as_text(piece);
    found.add(text);
    survey.high_bytes += static_cast<std::uint64_t>(
        std::count_if(piece.begin(), piece.end(), [](std::uint8_t b) { return b >= 0x80; }));
    if (start.size() < kWholeDocumentMarks) {
      if (start.empty()) text.remove_prefix(std::min(text.size(), text.find_first_not_of(kBlank)));
      start.append(text.substr(0, kWholeDocumentMarks - start.size()));
    }
  }
  survey.targets = found.finish();
  survey.targets.insert(survey.targets.end(), toc_positions.begin(), toc_positions.end());
  std::sort(survey.targets.begin(), survey.targets.end());
  survey.targets.erase(std::unique(survey.targets.begin(), survey.targets.end()), survey.targets.end());
  survey.doctype = start.starts_with("<!DOCTYPE");
  survey.whole_document = survey.doctype || start.starts_with("<html");
  return survey;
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

std::string rewrite_references(std::string_view doc,
                               const std::function<std::optional<std::string>(std::string_view)>& image_path) {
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
        out += "href=\"#filepos";
        out += std::to_string(v);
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
  imp->spine_.push_back({std::uint64_t{h.text_record_count} * h.text_record_size, 0});
  return imp;
}

Result<std::unique_ptr<MobiImporter>> open(const std::filesystem::path& path) {
  auto source = io::ByteSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return parse(std::move(*source));
}

Result<ir::Chapter> MobiImporter::load_chapter(ChapterId id) { return load_kindle_chapter(*this, id); }

std::optional<std::string_view> MobiImporter::source_id(ChapterId id) const {
  if (id != 0) return std::nullopt;
  return kContent;
}

Result<Bytes> MobiImporter::build_document() {
  auto records = kindle::TextRecords::open(file_, 0, header_);
  if (!records) return std::unexpected(std::move(records.error()));
  auto survey = survey_text(*records, toc_positions_);
  if (!survey) return std::unexpected(std::move(survey.error()));
  const auto& targets = survey->targets;
  const bool whole = survey->whole_document;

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

  // Second reading: the text cut into sections where no element spans the
  // cut; each gets its anchors, becomes UTF-8 (whatever the book's encoding),
  // has its references rewritten and is repaired into the one document.
  // Room for the document as the text predicts it: the text, a windows-1252
  // byte's growth to at most three UTF-8 bytes, an anchor per target and a
  // margin for what the repair adds (quotes, end tags). Should a section
  // still not fit, room grows by a step, not by doubling the document.
  Bytes document;
  const std::uint64_t growth = header_.text_encoding == headers::TextEncoding::Utf8 ? 0 : 2 * survey->high_bytes;
  const std::uint64_t margin = survey->length / 16 + 1024;
  document.reserve(survey->length + growth + kAnchorRoom * targets.size() + margin);
  pellix::mobi::SectionedRepair repair(metadata_.title, document);
  pellix::mobi::SectionCuts cuts(!whole);
  // A text that is no whole document is body content from its start, put in
  // a document as the template does; every section after the first is body
  // content too, parsed in the same mode.
  const bool standards = !whole || survey->doctype;
  std::string prefix = whole ? std::string() : "<!DOCTYPE html><body>\n";
  std::string pending;  // the text from `base` on, not yet repaired
  std::uint64_t base = 0;
  auto next_target = targets.cbegin();
  auto repair_section = [&](std::string_view section, bool last) -> Status {
    std::string anchored;
    pellix::mobi::insert_section_anchors(section, base, last, next_target, targets.cend(), anchored);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(anchored.data()), anchored.size());
    std::string utf8 = header_.text_encoding == headers::TextEncoding::Utf8 ? util::decode_utf8_lossy(bytes)
                                                                            : util::decode_windows_1252(bytes);
    anchored = std::string();
    std::string markup = prefix + rewrite_references(utf8, image_path);
    if (last && !whole) markup += "\n</body>\n</html>";
    utf8 = std::string();
    prefix = standards ? "<!DOCTYPE html><body>" : "<body>";
    if (const std::size_t need = markup.size() + markup.size() / 8 + 1024;
        document.capacity() - document.size() < need)
      document.reserve(document.size() + need + margin);
    return repair.add(markup);
  };
  Bytes piece;
  for (std::uint64_t u = 1; u <= records->count(); ++u) {
    piece.clear();
    if (auto s = records->append(u, piece); !s) return std::unexpected(std::move(s.error()));
    pending.append(as_text(piece));
    if (base + pending.size() > survey->length) return std::unexpected(text_changed());
    while (auto cut = cuts.next(pending, base, base + kMinSection)) {
      if (auto s = repair_section(std::string_view(pending).substr(0, *cut - base), false); !s)
        return std::unexpected(std::move(s.error()));
      pending.erase(0, *cut - base);
      base = *cut;
    }
  }
  if (base + pending.size() != survey->length) return std::unexpected(text_changed());
  if (auto s = repair_section(pending, true); !s) return std::unexpected(std::move(s.error()));
  pending = std::string();
  repair.finish();
  return document;
}

Result<Bytes> MobiImporter::load_raw(ChapterId id) {
  if (id != 0)
    return std::unexpected(Error::not_found("Chapter " + std::to_string(id) + " not found (MOBI6 has single chapter)"));
  // The document is as long as the book's text: it is handed over rather
  // than kept, and built again should it be asked for once more.
  return build_document();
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
