/*
 * Cleans a book's folder of stale temporary files, and of the folder itself once empty, ignoring
 * file system errors since leftovers do no more than take up space.
 */
#include "library/leftovers.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "core/temp_stamp.hpp"

namespace library::commands {

namespace fs = std::filesystem;

void remove_stale_part_files(const fs::path& book_dir) {
  constexpr std::string_view kSuffix = ".part";
  std::error_code ec;
  fs::directory_iterator it(book_dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) continue;
    const std::string_view base = std::string_view(name).substr(0, name.size() - kSuffix.size());
    const auto dot = base.rfind('.');
    // The stamp follows the last dot: ".a.epub.S.part" gives "S", while ".S.part" has no name
    // before the stamp and is kept.
    if (dot == std::string_view::npos || dot == 0) continue;
    if (!core::temp_stamp_is_stale(base.substr(dot + 1))) continue;
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec)) continue;
    fs::remove(entry.path(), kind_ec);
  }
}

void remove_if_empty(const fs::path& dir) {
  std::error_code ec;
  // symlink_status keeps a link to an empty folder from being followed.
  if (fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

}  // namespace library::commands
