#pragma once
// The facade through which a book is used: opens a file with the reader its
// extension names, forwards the reader's answers and caches compiled chapters.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "pellix/error.hpp"
#include "pellix/importer.hpp"

namespace pellix {

class Book {
 public:
  // Chooses the reader by the lower-cased extension of the final component.
  static Result<Book> open(const std::filesystem::path& path);
  explicit Book(std::unique_ptr<Importer> importer);

  const Metadata& metadata() const { return importer_->metadata(); }
  std::span<const TocEntry> toc() const { return importer_->toc(); }
  std::span<const Landmark> landmarks() const { return importer_->landmarks(); }
  std::span<const SpineItem> spine() const { return importer_->spine(); }
  std::optional<std::string_view> source_id(ChapterId id) const { return importer_->source_id(id); }
  Result<Bytes> load_raw(ChapterId id);
  std::vector<std::filesystem::path> list_assets() const { return importer_->list_assets(); }
  Result<Bytes> load_asset(const std::filesystem::path& path);
  bool requires_normalized_export() const { return importer_->requires_normalized_export(); }

  // The compiled chapter, compiled on first request and then shared.
  Result<std::shared_ptr<const ir::Chapter>> load_chapter(ChapterId id);

  // What was left out of the book so far (by its reader, or by a writer
  // through `warn`), one line each, oldest first.
  std::vector<std::string> warnings();
  void warn(std::string message);

 private:
  struct Cache {
    std::shared_mutex lock;
    bool broken = false;  // set when an insertion failed abnormally
    std::map<ChapterId, std::shared_ptr<const ir::Chapter>> chapters;
  };
  std::unique_ptr<Importer> importer_;
  std::unique_ptr<std::mutex> importer_lock_;  // one importer call at a time
  std::vector<std::string> warnings_;          // guarded by importer_lock_
  std::shared_ptr<Cache> ir_cache_;
};

}  // namespace pellix
