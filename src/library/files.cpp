/*
 * Provides file steps around an import: naming rules, whole-file writes and small lookups.
 * write_cover builds a path below the library folder and hands the bytes to write_file_atomic,
 * which writes a temporary sibling and renames it over the target. The functions keep no state
 * between calls, and those that can fail return the error's message.
 */
#include "library/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/child_process.hpp"
#include "core/fd.hpp"
#include "core/ids.hpp"
#include "core/temp_stamp.hpp"
#include "core/text.hpp"

namespace library::commands {

namespace {

// Call it straight after the failing call, before anything else can overwrite errno.
std::string errno_text() { return std::strerror(errno); }

// The name stays in the target's folder because a rename cannot cross file systems. "cover.jpg"
// becomes ".cover.jpg.", the stamp and ".part".
fs::path temp_sibling(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + "." + core::new_temp_stamp() + ".part");
}

}  // namespace

core::Result<core::RegularFile> open_for_one_pass(const fs::path& path) {
  auto f = core::open_regular(path);
#ifdef POSIX_FADV_SEQUENTIAL
  // Offset and length 0 cover the whole file; the result is ignored because this is just a hint.
  if (f) posix_fadvise(f->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return f;
}

core::Status ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(ec.message());
  return {};
}

std::optional<std::string> lowercase_extension(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot == 0 test below catches "." but not "..", whose last dot is at index 1. A name such as
  // "book." yields an empty string, not none.
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return core::text::ascii_lower(name.substr(dot + 1));
}

// "war.and.peace.epub" gives "war.and.peace", and ".epub" stays whole. A path ending in "/" has an
// empty last component and becomes "Untitled".
std::string file_name_title(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return "Untitled";
  size_t dot = name.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (stem.empty()) return "Untitled";
  return core::text::lossy_utf8(stem);
}

bool is_cover_extension(std::string_view ext) {
  const std::string e = core::text::ascii_lower(ext);
  return e == "jpg" || e == "jpeg" || e == "png" || e == "gif" || e == "webp";
}

// Until the rename, `target` keeps its old content, so a failed write leaves it untouched. The
// folder must exist already, as nothing here creates it.
core::Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path temp = temp_sibling(target);
  {
    core::Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return core::fail(errno_text());
    if (auto r = core::proc::write_all(out.get(), bytes); !r) {
      std::error_code ec;
      fs::remove(temp, ec);
      return r;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    // A separate code keeps the removal from overwriting `ec`, whose message is returned.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return core::fail(ec.message());
  }
  return {};
}

core::Result<std::optional<std::string>> write_cover(const fs::path& library_dir, const std::string& id,
                                                     std::string_view bytes, std::string_view ext) {
  // The covers read from books (epub::Cover) are never empty.
  assert(!bytes.empty() && "a cover has bytes");
  const std::string e = core::text::ascii_lower(ext);
  if (!is_cover_extension(e)) return std::optional<std::string>{};
  // The id becomes a path segment, so it must be a plain component before the path is built.
  if (!core::is_plain_component(id)) return core::fail("invalid book id: " + id);
  const std::string rel = "books/" + id + "/cover." + e;
  if (auto r = write_file_atomic(library_dir / rel, bytes); !r) return core::fail(r.error());
  return std::optional<std::string>(rel);
}

bool file_is_missing(const fs::path& library_dir, const std::optional<std::string>& rel_path) {
  if (!rel_path) return true;
  std::error_code ec;
  (void)fs::status(library_dir / *rel_path, ec);
  // Any error counts as missing, including a folder that may not be searched. Links are followed,
  // so a dangling one is missing too.
  return static_cast<bool>(ec);
}

std::string classify_convert_error(std::string_view text) {
  const std::string t = core::text::ascii_lower(text);
  // These words are tested first, so "unsupported encryption" is answered as "drm".
  if (t.find("drm") != std::string::npos || t.find("encrypted") != std::string::npos ||
      t.find("encryption") != std::string::npos)
    return "drm";
  if (t.find("unsupported") != std::string::npos) return "unsupported";
  return "convert";
}

models::BookRecord to_book_record(const fs::path& library_dir, models::DbBookRecord row) {
  models::BookRecord r{std::move(row), std::nullopt};
  if (r.row.cover_rel_path) {
    // Same result as a path join for the relative paths the import writes,
    // without building a path object per row of a large library.
    const std::string& base = library_dir.native();
    // "/lib" and "books/x/cover.png" give "/lib/books/x/cover.png"; an absolute path replaces the
    // base.
    const std::string& rel = *r.row.cover_rel_path;
    std::string joined = rel.starts_with('/') ? rel
                         : base.empty() || base.ends_with('/') ? base + rel
                                                               : base + "/" + rel;
    r.cover_url = core::text::is_valid_utf8(joined) ? std::move(joined) : core::text::lossy_utf8(joined);
  }
  return r;
}

}  // namespace library::commands
