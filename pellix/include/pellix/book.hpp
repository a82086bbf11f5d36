#pragma once
// The facade through which a book is used: opens a file with the reader its
// extension names and forwards the reader's answers. The chapters as the
// document model stay inside the library (src/book_chapters.hpp).
#include <filesystem>
#include <memory>
#include <mutex>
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

class Importer;      // a format's reader (inside the library)
struct ChapterCache;  // the compiled chapters (inside the library)

class Book {
 public:
  // Chooses the reader by the lower-cased extension of the final component.
  static Result<Book> open(const std::filesystem::path& path);
  explicit Book(std::unique_ptr<Importer> importer);
  Book(Book&&) noexcept;
  Book& operator=(Book&&) noexcept;
  ~Book();

  const Metadata& metadata() const;
  std::span<const TocEntry> toc() const;
  std::span<const Landmark> landmarks() const;
  std::span<const SpineItem> spine() const;
  std::optional<std::string_view> source_id(ChapterId id) const;
  Result<Bytes> load_raw(ChapterId id);
  std::vector<std::filesystem::path> list_assets() const;
  Result<Bytes> load_asset(const std::filesystem::path& path);
  bool requires_normalized_export() const;

  // What was left out of the book so far (by its reader, or by a writer
  // through `warn`), one line each, oldest first.
  std::vector<std::string> warnings();
  void warn(std::string message);

 private:
  friend struct BookAccess;  // the chapter loading inside the library
  std::unique_ptr<Importer> importer_;
  std::unique_ptr<std::mutex> importer_lock_;  // one importer call at a time
  std::vector<std::string> warnings_;          // guarded by importer_lock_
  std::shared_ptr<ChapterCache> ir_cache_;
};

}  // namespace pellix
