#pragma once
// Book records: the stored row, the book as the front end sees it, the
// format enumeration and the import's reply and event records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"

namespace library::models {

class BookFormat {
 public:
  enum Value { Epub, Mobi, Pdf, Azw3 };
  constexpr BookFormat(Value v = Epub) : v_(v) {}
  // Case-insensitive match of the whole text against the four names.
  static std::optional<BookFormat> from_extension(std::string_view ext);
  std::string_view as_str() const;
  constexpr Value value() const { return v_; }
  friend constexpr bool operator==(BookFormat a, BookFormat b) { return a.v_ == b.v_; }

 private:
  Value v_;
};

struct DbBookRecord {
  std::string id;
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> metadata;
  BookFormat format;
  std::string rel_path;
  std::optional<std::string> cover_rel_path;
  int64_t size = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> last_opened_at;
  double progress = 0;
  std::optional<int64_t> completed_at;
  std::optional<int64_t> deleted_at;
  std::optional<std::string> vector_index_status;
  std::optional<int64_t> vector_index_progress;
  std::optional<int64_t> vector_index_updated_at;
};

struct BookRecord {
  DbBookRecord row;                      // cover_rel_path is not written
  std::optional<std::string> cover_url;  // absolute path of the cover

  void write(core::json::Writer& w) const;
};

struct ImportDuplicateItem {
  std::string id;
  std::string title;
};

struct ImportFailedItem {
  std::optional<std::string> id;
  std::string title;
  std::string reason;
  std::optional<std::string> message;
};

struct ImportBooksResult {
  std::string job_id;
  std::vector<BookRecord> accepted;
  std::vector<ImportDuplicateItem> duplicates;
  std::vector<ImportFailedItem> failed;

  void write(core::json::Writer& w) const;
};

// Payload of "library://import-progress".
struct ImportProgressPayload {
  std::string job_id;
  std::optional<std::string> book_id;
  std::string stage;
  std::optional<std::string> message;

  std::string to_json() const;
};

}  // namespace library::models
