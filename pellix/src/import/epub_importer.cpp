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

std::string_view text_of(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Copies the table of contents with every href rebased, walking it with an
// explicit stack so that no nesting depth costs native stack.
std::vector<TocEntry> rebase_toc(std::vector<TocEntry> entries, const std::string& base) {
  std::vector<std::vector<TocEntry>*> todo{&entries};
  while (!todo.empty()) {
    auto* list = todo.back();
    todo.pop_back();
    for (auto& e : *list) {
      e.href = rebase_href(base, e.href);
      if (!e.children.empty()) todo.push_back(&e.children);
    }
  }
  return entries;
}

}  // namespace

std::string package_base(std::string_view package_path) {
  auto slash = package_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(package_path.substr(0, slash)) + "/";
}

std::string rebase_href(std::string_view base, std::string_view href) {
  if (href.empty() || href.front() == '#') return std::string(href);
  return std::string(base) + std::string(href);
}

std::string decode_document(std::span<const std::uint8_t> bytes) {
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
    if (it == opf->manifest.end()) continue;
    std::string path = base + it->second.first;
    auto loc = index->entries.find(path);
    std::uint64_t size = loc == index->entries.end() ? 0 : loc->second.compressed_length;
    imp->spine_.push_back({size, static_cast<ChapterId>(imp->chapter_paths_.size())});
    imp->chapter_paths_.push_back(std::move(path));
  }
  if (opf->ncx_href) {
    // A missing or unreadable NCX leaves the table of contents empty; a malformed one fails the open.
    if (auto bytes = read_entry_capped(source, index->entries, base + *opf->ncx_href, kMaxDocumentSize)) {
      auto toc = pellix::epub::parser::parse_ncx(decode_document(*bytes));
      if (!toc) return std::unexpected(std::move(toc.error()));
      imp->toc_ = rebase_toc(std::move(*toc), base);
    }
  }
  if (opf->nav_href) {
    if (auto bytes = read_entry_capped(source, index->entries, base + *opf->nav_href, kMaxDocumentSize)) {
      auto marks = pellix::epub::parser::parse_nav_landmarks(decode_document(*bytes));
      if (!marks) return std::unexpected(std::move(marks.error()));
      for (auto& m : *marks) m.href = rebase_href(base, m.href);
      imp->landmarks_ = std::move(*marks);
    }
  }
  imp->metadata_ = std::move(opf->metadata);
  imp->assets_ = std::move(index->assets);
  imp->entries_ = std::move(index->entries);
  imp->source_ = std::move(source);
  return imp;
}

Result<ir::Chapter> EpubImporter::load_chapter(ChapterId id) { return compiler::load_chapter(*this, id); }

std::optional<std::string_view> EpubImporter::source_id(ChapterId id) const {
  if (id >= chapter_paths_.size()) return std::nullopt;
  return chapter_paths_[id];
}

Result<Bytes> EpubImporter::load_raw(ChapterId id) {
  if (id >= chapter_paths_.size()) return std::unexpected(Error::not_found("Chapter ID " + std::to_string(id) + " not found"));
  return read_entry(*source_, entries_, chapter_paths_[id]);
}

Result<Bytes> EpubImporter::load_asset(const std::filesystem::path& path) {
  std::string name = path.string();
  if (!util::is_valid_utf8(name)) name = util::sniff_bom({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}, "utf-8");
  for (auto& c : name)
    if (c == '\\') c = '/';
  return read_entry(*source_, entries_, name);
}

}  // namespace pellix::import::epub
