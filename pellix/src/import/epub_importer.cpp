/*
 * Opens an EPUB by following its chain of documents: the container names the package, and the
 * package names the spine, the contents and the landmarks. Each href is turned into an archive
 * path at open, relative to the document that holds it, so later reads can look entries up
 * directly. Chapter ids index the list of paths gathered from the spine. Raw chapter and asset
 * reads share one running byte total, which stops a book that inflates too far.
 */
#include "import/epub_importer.hpp"

#include "compiler/pipeline.hpp"
#include "epub/parsers.hpp"
#include "import/openers.hpp"
#include "util/text_decode.hpp"

namespace pellix::import {

Result<std::unique_ptr<Importer>> open_epub(const std::filesystem::path& path) {
  auto imp = epub::open(path);
  if (!imp) return std::unexpected(std::move(imp.error()));
  return std::unique_ptr<Importer>(std::move(*imp));
}

}  // namespace pellix::import

namespace pellix::import::epub {

namespace {

// The view borrows the vector's bytes, so the vector must outlive it.
std::string_view text_of(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Rebases every href of the table of contents, walking it with an explicit
// stack so that no nesting depth costs native stack.
Result<std::vector<TocEntry>> rebase_toc(std::vector<TocEntry> entries, const std::string& base) {
  // The stack holds pointers into the tree. They stay valid because the walk changes hrefs only
  // and never resizes a list.
  std::vector<std::vector<TocEntry>*> todo{&entries};
  while (!todo.empty()) {
    auto* list = todo.back();
    todo.pop_back();
    for (auto& e : *list) {
      auto href = rebase_href(base, e.href);
      if (!href) return std::unexpected(std::move(href.error()));
      e.href = std::move(*href);
      if (!e.children.empty()) todo.push_back(&e.children);
    }
  }
  return entries;
}

Error too_large_in_total() {
  return Error::invalid_data("Book too large: its entries inflate to more than " +
                             std::to_string(kMaxBookReadTotal >> 20) + " MiB");
}

bool has_dot_segment(std::string_view path) {
  // The comparison includes the end of the path so that a last segment is tested even when it is
  // empty. "x/../y" has a dot segment, "a..b/c" has none.
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string package_base(std::string_view package_path) {
  auto slash = package_path.rfind('/');
  // "OEBPS/content.opf" gives "OEBPS/". A bare file name, or one whose only slash comes first,
  // gives an empty base.
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(package_path.substr(0, slash)) + "/";
}

Result<std::string> rebase_href(std::string_view base, std::string_view href) {
  if (href.empty() || href.front() == '#') return std::string(href);
  const auto hash = href.find('#');
  // The fragment keeps its "#" and is set aside first, so that dots or slashes inside it are not
  // taken for path segments.
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : href.substr(hash);
  std::string joined = std::string(base) + std::string(href.substr(0, href.size() - fragment.size()));
  // Most references end here, with the joined path left exactly as written.
  if (!has_dot_segment(joined)) return joined + std::string(fragment);
  // References are relative URLs: "." and ".." segments are resolved before
  // the archive is searched, and none may climb above the archive's root.
  std::vector<std::string_view> kept;
  const std::string_view path = joined;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    const bool last = end == std::string_view::npos;
    if (last) end = path.size();
    auto segment = path.substr(start, end - start);
    // With base "OEBPS/text/" and "../img/a.png#f", the kept segments are OEBPS and text, then
    // text is dropped, and img and a.png follow: the result is "OEBPS/img/a.png#f". From the same
    // base "../../../x" finds nothing left to drop and is refused.
    if (segment == "..") {
      if (kept.empty())
        return std::unexpected(Error::invalid_data("Reference leaves the book's archive: " + std::string(href) +
                                                   (base.empty() ? "" : " (from " + std::string(base) + ")")));
      kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out.append(kept[i]);
  }
  return out + std::string(fragment);
}

std::string decode_document(std::span<const std::uint8_t> bytes) {
  // The encoding that the XML declaration names, if there is one, is passed on as a hint to the
  // byte order mark check.
  auto label = util::sniff_xml_encoding(bytes);
  return util::sniff_bom(bytes, label ? std::optional<std::string_view>(*label) : std::nullopt);
}

Result<std::unique_ptr<EpubImporter>> open(const std::filesystem::path& path) {
  auto source = io::ByteSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return parse(std::move(*source));
}

Result<std::unique_ptr<EpubImporter>> parse(io::ByteSource source) {
  auto index = index_archive(source);
  if (!index) return std::unexpected(std::move(index.error()));
  // The container and the package are both required: failing to read or parse either one fails the
  // open.
  auto container = read_entry_capped(source, index->entries, "META-INF/container.xml", kMaxDocumentSize);
  if (!container) return std::unexpected(std::move(container.error()));
  auto package_path = pellix::epub::parser::parse_container(text_of(*container));
  if (!package_path) return std::unexpected(std::move(package_path.error()));
  std::string base = package_base(*package_path);
  auto opf_bytes = read_entry_capped(source, index->entries, *package_path, kMaxDocumentSize);
  if (!opf_bytes) return std::unexpected(std::move(opf_bytes.error()));
  auto opf = pellix::epub::parser::parse_opf(decode_document(*opf_bytes));
  if (!opf) return std::unexpected(std::move(opf.error()));

  auto imp = std::make_unique<EpubImporter>();
  for (const auto& idref : opf->spine) {
    auto it = opf->manifest.find(idref);
    // A spine entry without a manifest item is skipped and takes no id. For a spine of a, unknown,
    // b the ids are 0 for a and 1 for b.
    if (it == opf->manifest.end()) continue;
    auto resolved = rebase_href(base, it->second.first);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::string path = std::move(*resolved);
    auto loc = index->entries.find(path);
    // The size is the compressed length. A document absent from the archive keeps its place with
    // size 0, so the ids after it do not shift.
    std::uint64_t size = loc == index->entries.end() ? 0 : loc->second.compressed_length;
    imp->spine_.push_back({size, static_cast<ChapterId>(imp->chapter_paths_.size())});
    imp->chapter_paths_.push_back(std::move(path));
  }
  if (opf->ncx_href) {
    auto ncx_path = rebase_href(base, *opf->ncx_href);
    if (!ncx_path) return std::unexpected(std::move(ncx_path.error()));
    // A missing or unreadable NCX leaves the table of contents empty; a malformed one fails the open.
    if (auto bytes = read_entry_capped(source, index->entries, *ncx_path, kMaxDocumentSize)) {
      auto toc = pellix::epub::parser::parse_ncx(decode_document(*bytes));
      if (!toc) return std::unexpected(std::move(toc.error()));
      // Its references are relative to the NCX's own folder.
      auto rebased = rebase_toc(std::move(*toc), package_base(*ncx_path));
      if (!rebased) return std::unexpected(std::move(rebased.error()));
      imp->toc_ = std::move(*rebased);
    }
  }
  if (opf->nav_href) {
    auto nav_path = rebase_href(base, *opf->nav_href);
    if (!nav_path) return std::unexpected(std::move(nav_path.error()));
    // The navigation document follows the rule of the NCX: unreadable leaves the landmarks empty,
    // malformed fails the open.
    if (auto bytes = read_entry_capped(source, index->entries, *nav_path, kMaxDocumentSize)) {
      auto marks = pellix::epub::parser::parse_nav_landmarks(decode_document(*bytes));
      if (!marks) return std::unexpected(std::move(marks.error()));
      for (auto& m : *marks) {
        // The landmarks are relative to the navigation document's folder, which may differ from
        // the package's.
        auto href = rebase_href(package_base(*nav_path), m.href);
        if (!href) return std::unexpected(std::move(href.error()));
        m.href = std::move(*href);
      }
      imp->landmarks_ = std::move(*marks);
    }
  }
  imp->metadata_ = std::move(opf->metadata);
  // The cover is a manifest href like the chapters': an archive path too
  // (a cover outside the archive is no cover).
  if (imp->metadata_.cover_image) {
    auto cover = rebase_href(base, *imp->metadata_.cover_image);
    // A chapter href that climbs out of the archive fails the open; a cover that does so is merely
    // dropped.
    imp->metadata_.cover_image = cover ? std::optional<std::string>(std::move(*cover)) : std::nullopt;
  }
  // The index and the source are moved last because every read above still uses them.
  imp->assets_ = std::move(index->assets);
  imp->entries_ = std::move(index->entries);
  imp->source_ = std::move(source);
  return imp;
}

Result<ir::Chapter> EpubImporter::load_chapter(ChapterId id) { return compiler::load_chapter(*this, id, &stylesheets_); }

std::optional<std::string_view> EpubImporter::source_id(ChapterId id) const {
  if (id >= chapter_paths_.size()) return std::nullopt;
  // The view points into the importer's own path list and must not outlive the importer.
  return chapter_paths_[id];
}

Result<Bytes> EpubImporter::load_raw(ChapterId id) {
  if (id >= chapter_paths_.size()) return std::unexpected(Error::not_found("Chapter ID " + std::to_string(id) + " not found"));
  return read_counted(chapter_paths_[id]);
}

Result<Bytes> EpubImporter::read_counted(const std::string& name) {
  // The total never goes down, so once it has passed the cap every later read is refused here
  // without inflating anything.
  if (read_total_.load() > kMaxBookReadTotal) return std::unexpected(too_large_in_total());
  auto bytes = read_entry(*source_, entries_, name);
  // The size is known only after the read, so one entry may carry the total over. At 2000 MiB a
  // read of 100 MiB makes 2100, above the cap of 2048, and its bytes are dropped. Reaching the cap
  // exactly is still allowed, and a failed read adds nothing.
  if (bytes && read_total_.fetch_add(bytes->size()) + bytes->size() > kMaxBookReadTotal)
    return std::unexpected(too_large_in_total());
  return bytes;
}

Result<Bytes> EpubImporter::load_asset(const std::filesystem::path& path) {
  std::string name = path.string();
  // A name that is not valid UTF-8 is decoded first, so the lookup always gets UTF-8 text.
  if (!util::is_valid_utf8(name)) name = util::sniff_bom({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}, "utf-8");
  // Archive paths are built with forward slashes here, so a path written with backslashes is
  // converted before the lookup.
  for (auto& c : name)
    if (c == '\\') c = '/';
  return read_counted(name);
}

}  // namespace pellix::import::epub
