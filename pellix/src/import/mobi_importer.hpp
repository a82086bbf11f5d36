#pragma once
// The MOBI6 reader: the book's text as one XHTML chapter, "content.html",
// its image records as assets. The chapter is built from the text records
// section by section, so that no more than the finished document and one
// section's work are held at once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "import/kindle_records.hpp"
#include "importer.hpp"

namespace pellix::import::mobi {

class MobiImporter final : public Importer {
 public:
  const Metadata& metadata() const override { return metadata_; }
  std::span<const TocEntry> toc() const override { return toc_; }
  std::span<const Landmark> landmarks() const override { return {}; }
  std::span<const SpineItem> spine() const override { return spine_; }
  Result<ir::Chapter> load_chapter(ChapterId id) override;
  std::optional<std::string_view> source_id(ChapterId id) const override;
  Result<Bytes> load_raw(ChapterId id) override;
  std::vector<std::filesystem::path> list_assets() const override;
  Result<Bytes> load_asset(const std::filesystem::path& path) override;
  bool requires_normalized_export() const override { return false; }

 private:
  friend Result<std::unique_ptr<MobiImporter>> parse(io::ByteSource source);
  explicit MobiImporter(kindle::BookFile file) : file_(std::move(file)) {}
  Result<Bytes> build_document();

  kindle::BookFile file_;
  Metadata metadata_;
  pellix::mobi::headers::MobiHeader header_;
  std::vector<TocEntry> toc_;
  std::vector<SpineItem> spine_;
  std::vector<std::uint64_t> toc_positions_;  // the text offsets the table of contents names
};

// The table of contents of a book without a readable index: its title, "content.html".
TocEntry default_toc_entry(const Metadata& metadata);

// The title with "&", "<", ">" and '"' escaped, in that order.
std::string escape_title(std::string_view title);

// The text's "recindex" and "filepos" attributes made into "src" and "href"
// ones; `image_path` answers the path of image number n (from 1).
std::string rewrite_references(std::string_view document,
                               const std::function<std::optional<std::string>(std::string_view key)>& image_path);

Result<std::unique_ptr<MobiImporter>> parse(io::ByteSource source);
Result<std::unique_ptr<MobiImporter>> open(const std::filesystem::path& path);

}  // namespace pellix::import::mobi
