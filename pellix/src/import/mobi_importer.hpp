#pragma once
// The MOBI6 reader: the book's text as XHTML chapter files, its image records
// as assets. The text is one long document; it is split into files at its
// page breaks and contents positions, and no file grows much past 192 KiB,
// so that a reader lays out one chapter at a time. "content.html" is the
// first file (and the only one of a short book). Each file is built from the
// text records section by section, so that no more than the finished files
// and one section's work are held at once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "import/kindle_importer.hpp"
#include "import/kindle_records.hpp"
#include "ir/chapter.hpp"
#include "import/importer.hpp"

namespace pellix::import::mobi {

// What a first reading of the text finds.
struct TextSurvey;

class MobiImporter final : public kindle::KindleImporter {
 public:
  Result<ir::Chapter> load_chapter(ChapterId id) override;
  std::optional<std::string_view> source_id(ChapterId id) const override;
  Result<Bytes> load_raw(ChapterId id) override;
  std::vector<std::filesystem::path> list_assets() const override;
  Result<Bytes> load_asset(const std::filesystem::path& path) override;

 private:
  friend Result<std::unique_ptr<MobiImporter>> parse(io::ByteSource source);
  explicit MobiImporter(kindle::BookFile file) : KindleImporter(std::move(file)) {}
  // Reads the text once: the link targets and the files it is split into.
  Status survey();
  // Builds every file; they are handed out one by one by load_raw.
  Status build_files();
  std::size_t file_of(std::uint64_t position) const;

  pellix::mobi::headers::MobiHeader header_;
  std::vector<std::uint64_t> toc_positions_;  // the text offsets the table of contents names
  std::shared_ptr<const TextSurvey> survey_;  // none until the text has been read
  std::vector<std::string> file_names_;
  // The built files not yet handed out; a file asked for again is built again.
  std::vector<std::optional<Bytes>> files_;
};

// The name of file `n` of a split book: "content.html", then
// "content_0001.html" and so on.
std::string file_name(std::size_t n);

// The table of contents of a book without a readable index: its title, "content.html".
TocEntry default_toc_entry(const Metadata& metadata);

// The title with "&", "<", ">" and '"' escaped, in that order.
std::string escape_title(std::string_view title);

// The text's "recindex" and "filepos" attributes made into "src" and "href"
// ones; `image_path` answers the path of image number n (from 1).
// `position_href`, when given, writes the href of a position ("#filepos{n}"
// without it).
std::string rewrite_references(std::string_view document,
                               const std::function<std::optional<std::string>(std::string_view key)>& image_path,
                               const std::function<std::string(std::uint64_t position)>& position_href = {});

Result<std::unique_ptr<MobiImporter>> parse(io::ByteSource source);
Result<std::unique_ptr<MobiImporter>> open(const std::filesystem::path& path);

}  // namespace pellix::import::mobi
