/*
 * Stamps the names of temporary files with the writing process and clears away those whose process
 * is gone. remove_stale_temporaries() cuts the stamp out of each matching name and leaves the
 * verdict to temp_stamp_is_stale().
 */
#include "core/temp_stamp.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "core/ids.hpp"

namespace core {

namespace fs = std::filesystem;

std::string new_temp_stamp() { return std::to_string(::getpid()) + "-" + new_uuid_v4(); }

bool temp_stamp_is_stale(std::string_view stamp) {
  const auto dash = stamp.find('-');
  if (dash == std::string_view::npos || dash == 0) return true;
  long pid = 0;
  auto [end, ec] = std::from_chars(stamp.data(), stamp.data() + dash, pid);
  // Parsing must stop exactly at the first dash, so "12a-x" has no process part. Zero and negative
  // numbers would address process groups in kill().
  if (ec != std::errc() || end != stamp.data() + dash || pid <= 0) return true;
  if (pid == static_cast<long>(::getpid())) return false;
  // Signal 0 only asks whether the process exists. EPERM means that it lives under another user,
  // so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

size_t remove_stale_temporaries(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // The size test also keeps prefix and suffix from overlapping: with "ab" and "bc", the name
    // "abc" matches both but has only 3 bytes.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const std::string_view stamp =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!temp_stamp_is_stale(stamp)) continue;
    std::error_code kind_ec;
    // Looks at the link itself, not its target, so a dangling link is still removed and a link to
    // a directory is not taken for one.
    const auto status = entry.symlink_status(kind_ec);
    if (kind_ec || !(fs::is_regular_file(status) || fs::is_symlink(status) || fs::is_fifo(status))) continue;
    if (fs::remove(entry.path(), kind_ec)) ++removed;
  }
  return removed;
}

}  // namespace core
