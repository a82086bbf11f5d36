#pragma once
// The interface every reader of a book format implements, inside the
// library: it hands out chapters as the document model. The book facade
// owns one importer and calls load_chapter, load_raw and load_asset one at a
// time, so an importer may fill caches in them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellix/bytes.hpp"
#include "pellix/chapter_id.hpp"
#include "pellix/error.hpp"
#include "pellix/metadata.hpp"

namespace pellix {

namespace ir {
class Chapter;  // the document model of one chapter (ir/chapter.hpp)
}

class Importer {
 public:
  virtual ~Importer() = default;
  virtual const Metadata& metadata() const = 0;
  virtual std::span<const TocEntry> toc() const = 0;
  virtual std::span<const Landmark> landmarks() const = 0;
  virtual std::span<const SpineItem> spine() const = 0;
  virtual Result<ir::Chapter> load_chapter(ChapterId id) = 0;
  virtual std::optional<std::string_view> source_id(ChapterId id) const = 0;
  virtual Result<Bytes> load_raw(ChapterId id) = 0;
  virtual std::vector<std::filesystem::path> list_assets() const = 0;
  virtual Result<Bytes> load_asset(const std::filesystem::path& path) = 0;
  virtual bool requires_normalized_export() const { return false; }
  // What the reader left out since the last call (a chapter it could not
  // read and replaced by a notice, text it could not find), one line each.
  virtual std::vector<std::string> take_warnings() { return {}; }
};

}  // namespace pellix
