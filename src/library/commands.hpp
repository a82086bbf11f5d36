#pragma once
// Bodies of the library commands: import, list, metadata edit, progress
// reset and deletion. Each opens its own connection.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "library/import_timings.hpp"
#include "library/models.hpp"

namespace library::commands {

// Sends one "library://import-progress" payload; failures are ignored.
using ProgressSink = std::function<void(const models::ImportProgressPayload&)>;

struct ImportLists {
  std::vector<models::BookRecord> accepted;
  std::vector<models::ImportDuplicateItem> duplicates;
  std::vector<models::ImportFailedItem> failed;
};

inline constexpr const char* kImportProgressEvent = "library://import-progress";

// The import body: every path in order; one file's failure never stops the others.
core::Result<ImportLists> import_books(const ProgressSink& emit, const std::filesystem::path& library_dir,
                                       const std::filesystem::path& books_dir, const std::filesystem::path& db_path,
                                       const std::vector<std::string>& paths, const std::string& job_id,
                                       ImportTimings* timings = nullptr);

core::Result<std::vector<models::BookRecord>> library_list_books(const core::AppState& st);
// The same list written straight into `w` as a JSON array, one record at a
// time, without holding the whole library in memory. On failure `w` holds
// a partial array and is to be dropped.
core::Status library_write_books(const core::AppState& st, core::json::Writer& w);
core::Result<models::BookRecord> library_update_book_metadata(const core::AppState& st, const std::string& book_id,
                                                              const std::string& title,
                                                              const std::optional<std::string>& author);
core::Status library_reset_book_progress(const core::AppState& st, const std::string& book_id);
core::Status library_delete_book(const core::AppState& st, const std::string& book_id);

// True when a stored PDF's cover should be rendered again.
bool pdf_cover_needs_refresh(const std::optional<std::string>& metadata);

}  // namespace library::commands
