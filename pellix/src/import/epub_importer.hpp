#pragma once
// The reader of EPUB books: the archive index, the container, the package
// document, the NCX and the navigation document are read at open; chapters
// and assets are read from the archive when asked for.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compiler/stylesheet_cache.hpp"
#include "epub/archive.hpp"
#include "io/byte_source.hpp"
#include "ir/chapter.hpp"
#include "import/importer.hpp"

namespace pellix::import::epub {

// Caps on the documents read at open.
inline constexpr std::uint64_t kMaxDocumentSize = 16ull << 20;
// What all chapter and asset reads of one book may give together (a read
// that is asked for again counts again): more than a real book's contents,
// far less than archives whose entries share and repeat compressed data.
inline constexpr std::uint64_t kMaxBookReadTotal = 2ull << 30;

class EpubImporter final : public Importer {
 public:
  const Metadata& metadata() const override { return metadata_; }
  std::span<const TocEntry> toc() const override { return toc_; }
  std::span<const Landmark> landmarks() const override { return landmarks_; }
  std::span<const SpineItem> spine() const override { return spine_; }
  Result<ir::Chapter> load_chapter(ChapterId id) override;
  std::optional<std::string_view> source_id(ChapterId id) const override;
  Result<Bytes> load_raw(ChapterId id) override;
  std::vector<std::filesystem::path> list_assets() const override { return assets_; }
  Result<Bytes> load_asset(const std::filesystem::path& path) override;

 private:
  friend Result<std::unique_ptr<EpubImporter>> parse(io::ByteSource source);
  Metadata metadata_;
  std::vector<TocEntry> toc_;
  std::vector<Landmark> landmarks_;
  std::vector<SpineItem> spine_;
  std::vector<std::string> chapter_paths_;
  std::vector<std::filesystem::path> assets_;
  std::optional<io::ByteSource> source_;
  EntryMap entries_;
  std::atomic<std::uint64_t> read_total_{0};
  compiler::StylesheetCache stylesheets_;  // the linked sheets, parsed once for the book

  // read_entry, counted against kMaxBookReadTotal.
  Result<Bytes> read_counted(const std::string& name);
};

Result<std::unique_ptr<EpubImporter>> open(const std::filesystem::path& path);
Result<std::unique_ptr<EpubImporter>> parse(io::ByteSource source);

// The package path's folder followed by "/", or empty.
std::string package_base(std::string_view package_path);
// The archive path a reference of the package names: `base` in front of
// it, "." and ".." segments resolved, a fragment kept. An empty reference or
// one into the current document ("#id") comes back unchanged; one that climbs
// above the archive's root is refused.
Result<std::string> rebase_href(std::string_view base, std::string_view href);
// Package, NCX and navigation documents to UTF-8 text; never fails.
std::string decode_document(std::span<const std::uint8_t> bytes);

}  // namespace pellix::import::epub
