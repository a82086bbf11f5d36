#pragma once
// The AZW3 (KF8) reader: one chapter per skeleton of the KF8 text, the image
// records and the flow stylesheets as assets.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "import/azw3_parts.hpp"
#include "import/kindle_importer.hpp"
#include "import/kindle_records.hpp"
#include "ir/chapter.hpp"
#include "mobi/indx.hpp"
#include "import/importer.hpp"

namespace pellix::import::azw3 {

// The flows of an FDST record; empty when the record is short or not FDST.
FlowTable parse_fdst(std::span<const std::uint8_t> record);

class Azw3Importer final : public kindle::KindleImporter {
 public:
  Result<ir::Chapter> load_chapter(ChapterId id) override;
  std::optional<std::string_view> source_id(ChapterId id) const override;
  Result<Bytes> load_raw(ChapterId id) override;
  std::vector<std::filesystem::path> list_assets() const override;
  Result<Bytes> load_asset(const std::filesystem::path& path) override;

  const FlowTable& flow_table() const { return flows_; }
  std::uint64_t kf8_start() const { return kf8_start_; }

 private:
  friend Result<std::unique_ptr<Azw3Importer>> parse(io::ByteSource source);
  explicit Azw3Importer(kindle::BookFile file) : KindleImporter(std::move(file)) {}
  // Plans the parts on the first chapter or flow asked for.
  Status ensure_parts();

  pellix::mobi::headers::MobiHeader kf8_;
  // Entries of `toc_` with the book position they name. Such an entry points
  // at its whole part file until that part is loaded; the part then has the
  // entry's anchor and the entry's href gains its fragment id.
  std::vector<std::pair<TocEntry*, std::uint64_t>> toc_positions_;
  std::vector<std::string> part_names_;
  FlowTable flows_;
  std::vector<pellix::mobi::index::SkeletonEntry> skeletons_;
  std::vector<pellix::mobi::index::FragmentEntry> fragments_;
  std::uint64_t kf8_start_ = 0;
  // Where image numbering starts: the KF8 part's own images, or in a
  // combined file the images the two parts share, before the boundary.
  std::uint64_t image_record_base_ = 0;
  std::uint32_t first_image_index_ = pellix::mobi::headers::kNoIndex;
  // Made by the first load_raw or flow load: the text, the plan of its parts
  // and their link targets.
  std::unique_ptr<Azw3Parts> parts_;
};

Result<std::unique_ptr<Azw3Importer>> parse(io::ByteSource source);
Result<std::unique_ptr<Azw3Importer>> open(const std::filesystem::path& path);

}  // namespace pellix::import::azw3
