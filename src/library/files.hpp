#pragma once
// File steps of the import: digest, copy into the book's folder, cover
// files, and the small naming rules around them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/fd.hpp"
#include "core/result.hpp"
#include "library/models.hpp"

namespace library::commands {

namespace fs = std::filesystem;

core::Status ensure_dir(const fs::path& dir);

// Opens a regular file for reading, refused before a read could block on
// anything else, for one pass from start to end.
core::Result<core::RegularFile> open_for_one_pass(const fs::path& path);

// The digest steps below are in digest_copy.cpp.

// MD5 of the file's content as 32 lower-case hex digits. Only regular files
// are read; a FIFO or device is refused without blocking.
core::Result<std::string> file_md5_hex(const fs::path& path);

// Text after the last dot of the last path component, lower-cased; none
// without a dot or with only a leading one.
std::optional<std::string> lowercase_extension(std::string_view path);
// Last path component without its final extension, or "Untitled".
std::string file_name_title(std::string_view path);

// A picked file copied into the books folder under a temporary name while
// its digest is taken: one read of the source gives both the book id and a
// copy that is known to hold exactly the content named by that id. The
// temporary file is removed when the object goes away unless `place` moved
// it into the book's folder.
class StagedOriginal {
 public:
  // An open or read error of the source is the error (the id is unknown
  // then). A failure to write the copy does not stop the digest: it is kept
  // for `place` to answer, so that a duplicate is still recognised.
  static core::Result<StagedOriginal> copy_and_digest(const fs::path& books_dir, const fs::path& source);

  StagedOriginal(StagedOriginal&& o) noexcept;
  StagedOriginal& operator=(StagedOriginal&&) = delete;
  StagedOriginal(const StagedOriginal&) = delete;
  StagedOriginal& operator=(const StagedOriginal&) = delete;
  ~StagedOriginal();

  const std::string& id() const { return id_; }

  // Moves the copy to books/{id}/original.{format}, replacing an existing
  // file; answers the relative path and the stored size, or the error of
  // writing the copy, creating the folder or renaming.
  core::Result<std::pair<std::string, int64_t>> place(const fs::path& library_dir, const fs::path& books_dir,
                                                      models::BookFormat format);

 private:
  StagedOriginal() = default;
  fs::path temp_;  // empty once placed or when it could not be created
  std::string id_;
  std::optional<std::string> copy_error_;
};

bool is_cover_extension(std::string_view ext);
// Writes books/{id}/cover.{ext}; none when `ext` is not an image extension.
core::Result<std::optional<std::string>> write_cover(const fs::path& library_dir, const std::string& id,
                                                     std::string_view bytes, std::string_view ext);

// Writes `bytes` to `target` through a temporary file in the same folder.
core::Status write_file_atomic(const fs::path& target, std::string_view bytes);

bool file_is_missing(const fs::path& library_dir, const std::optional<std::string>& rel_path);

// One of "drm", "unsupported", "convert".
std::string classify_convert_error(std::string_view text);

models::BookRecord to_book_record(const fs::path& library_dir, models::DbBookRecord row);

}  // namespace library::commands
