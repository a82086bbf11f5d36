#include "import/mobi_importer.hpp"

#include <cstdio>

#include "import/kindle_chapter.hpp"
#include "import/openers.hpp"
#include "mobi/filepos_anchors.hpp"
#include "mobi/indx.hpp"
#include "mobi/toc.hpp"
#include "mobi/xhtml_repair.hpp"
#include "util/text_decode.hpp"

namespace pellix::import::mobi {

namespace {

namespace headers = pellix::mobi::headers;

constexpr std::string_view kContent = "content.html";

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string wrap(std::string_view title, std::string_view body) {
  std::string out;
  out.reserve(body.size() + title.size() + 256);
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n";
  out += "<head>\n<title>";
  out += escape_title(title);
  out += "</title>\n<meta charset=\"utf-8\"/>\n</head>\n<body>\n";
  out += body;
  out += "\n</body>\n</html>";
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
  auto text = kindle::assemble_text(file_, 0, header_);
  if (!text) return std::unexpected(std::move(text.error()));
  std::string_view raw(reinterpret_cast<const char*>(text->data()), text->size());
  // Every position that a link or the table of contents names gets an anchor.
  auto targets = pellix::mobi::collect_filepos_targets(raw);
  targets.insert(targets.end(), toc_positions_.begin(), toc_positions_.end());
  Bytes anchored = pellix::mobi::insert_filepos_anchors(*text, std::move(targets));
  text->clear();
  text->shrink_to_fit();
  // The text is carried as UTF-8 from here on, whatever the book's encoding.
  std::string utf8 = header_.text_encoding == headers::TextEncoding::Utf8 ? util::decode_utf8_lossy(anchored)
                                                                          : util::decode_windows_1252(anchored);
  anchored = Bytes();
  std::string_view rest = utf8;
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t\r\n\f\v")));
  std::string doc = rest.starts_with("<!DOCTYPE") || rest.starts_with("<html") ? std::move(utf8)
                                                                                : wrap(metadata_.title, utf8);
  utf8 = std::string();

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
  std::string rewritten = rewrite_references(doc, image_path);
  doc = std::string();
  auto xhtml = pellix::mobi::repair_to_xhtml(rewritten, metadata_.title);  // one document: only its own ids resolve
  if (!xhtml) return std::unexpected(std::move(xhtml.error()));
  return Bytes(xhtml->begin(), xhtml->end());
}

Result<Bytes> MobiImporter::load_raw(ChapterId id) {
  if (id != 0)
    return std::unexpected(Error::not_found("Chapter " + std::to_string(id) + " not found (MOBI6 has single chapter)"));
  if (!document_) {
    auto doc = build_document();
    if (!doc) return std::unexpected(std::move(doc.error()));
    document_ = std::move(*doc);
  }
  return *document_;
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
