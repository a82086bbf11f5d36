/*
 * Finds the outside programs on disk. It builds an ordered list of folders, then takes the first
 * one whose platform subfolder holds an executable file of the wanted name, so the order of the
 * list decides which copy wins. The caller chooses between the short list and the wider
 * development list.
 */
#include "bridge/sidecar.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/text.hpp"

namespace bridge {

namespace fs = std::filesystem;

fs::path sidecar_subdir() {
#if defined(__aarch64__)
  return fs::path("bin") / "linux" / "aarch64";
#else
  return fs::path("bin") / "linux" / "x86_64";
#endif
}

bool development_lookup_enabled() {
#ifndef NDEBUG
  return true;
#else
  const char* v = std::getenv("ZINTH_DEBUG");
  if (v == nullptr) return false;
  // Trimmed and lowercased (ASCII letters only) before the comparison, so " Yes " counts as "yes".
  std::string s(core::text::trim_white_space(v));
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s == "1" || s == "on" || s == "yes" || s == "true";
#endif
}

namespace {

// The running program's folder; none when it cannot be determined.
std::optional<fs::path> program_dir() {
  std::error_code ec;
  // If the binary was deleted while running, Linux adds " (deleted)" to the link's target; the
  // parent folder taken below is still right.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The parent of "/" is "/" itself, so the second test keeps the root from being listed as its own
// parent.
bool has_parent(const fs::path& p) { return p.has_parent_path() && p.parent_path() != p; }

}  // namespace

std::vector<fs::path> sidecar_candidate_dirs(const fs::path& resource_dir, bool development) {
  std::vector<fs::path> out{resource_dir};
  const auto exe_dir = program_dir();
  if (!development) {
    if (exe_dir) out.push_back(*exe_dir);
    return out;
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // With the working folder /a/b this adds /a/b, /a/b/resources, /a and /a/resources. If the
  // working folder cannot be read, these are left out and the search goes on with the rest. A
  // folder may appear twice, which costs just a repeated check.
  if (!ec) {
    out.push_back(cwd);
    out.push_back(cwd / kDevSubfolder);
    if (has_parent(cwd)) {
      out.push_back(cwd.parent_path());
      out.push_back(cwd.parent_path() / kDevSubfolder);
    }
  }
  if (exe_dir) {
    out.push_back(*exe_dir);
    if (has_parent(*exe_dir)) {
      out.push_back(exe_dir->parent_path());
      out.push_back(exe_dir->parent_path() / kDevSubfolder);
    }
  }
  return out;
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  // The file type is tested as well because X_OK also succeeds for a folder that may be searched.
  return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_sidecar(const std::vector<fs::path>& candidates, std::string_view file_name) {
  for (const auto& dir : candidates) {
    fs::path p = dir / sidecar_subdir() / fs::path(std::string(file_name));
    if (is_executable_file(p)) return p;
  }
  return std::nullopt;
}

core::Result<std::string> path_text(const fs::path& p) {
  const std::string& raw = p.native();
  if (core::text::is_valid_utf8(raw)) return raw;
  return core::fail("path_not_utf8: " + core::text::lossy_utf8(raw));
}

}  // namespace bridge
