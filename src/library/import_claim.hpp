#pragma once
// An import's claim on a book id. Two imports of the same file at the same
// time (two jobs of this program, or two programs on one library) must not
// both add the book: the first to claim the id imports it, the other reports
// a duplicate. The claim is an exclusive lock on the book's folder, held
// from before the duplicate check until the book's row is committed; the
// system drops it when its holder ends, so a killed import blocks nothing.
#include <filesystem>
#include <optional>
#include <string>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace library::commands {

class ImportClaim {
 public:
  // Creates books/{id} when missing and locks it; `id` is one plain path
  // component (the caller has checked it). None when another import
  // holds it; an error when the folder cannot be made or opened.
  static core::Result<std::optional<ImportClaim>> take(const std::filesystem::path& books_dir, const std::string& id);

  ImportClaim(ImportClaim&& o) noexcept = default;
  ImportClaim& operator=(ImportClaim&&) = delete;
  ImportClaim(const ImportClaim&) = delete;
  ImportClaim& operator=(const ImportClaim&) = delete;
  // Removes the folder when the import left it empty, then lets go.
  ~ImportClaim();

 private:
  ImportClaim(std::filesystem::path folder, core::Fd fd) : folder_(std::move(folder)), fd_(std::move(fd)) {}
  std::filesystem::path folder_;
  core::Fd fd_;  // the locked folder; empty once moved from
};

}  // namespace library::commands
