#pragma once
// Where the outside agent programs are looked for. Each lies under
// `bin/<platform>/<arch>` of a candidate folder; the folder that holds the
// found program also holds the two tool servers.
//
// The Windows build ships `bin/windows/x86_64/claude_bridge.exe` and
// `codex-acp.exe`; this Linux build looks for `bin/linux/<arch>/claude_bridge`
// and `bin/linux/<arch>/codex-acp` (arch: x86_64 or aarch64), with the tool
// servers `tolvan_reader_mcp` and `tolvan_thought_mcp` beside them, by the
// same rules.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bridge {

inline constexpr const char* kClaudeSidecar = "claude_bridge";
inline constexpr const char* kCodexSidecar = "codex-acp";
inline constexpr const char* kReaderMcp = "tolvan_reader_mcp";
inline constexpr const char* kThoughtMcp = "tolvan_thought_mcp";

// The folder of the source tree where developers put sidecars; searched
// below the working folder and its parent only in development lookups.
inline constexpr const char* kDevSubfolder = "resources";

// `bin/linux/<arch>` as three path components.
std::filesystem::path sidecar_subdir();

// True in a debug build, or when ZINTH_DEBUG is "1", "on", "yes" or "true":
// only then are the working folder and the folders around it searched.
bool development_lookup_enabled();

// The ordered candidate folders. Always the resource folder and then the
// folder of the running program; in a development lookup the full list:
// resource folder, working folder, working/dev, parent of working,
// parent/dev, program folder, its parent, parent/dev.
std::vector<std::filesystem::path> sidecar_candidate_dirs(const std::filesystem::path& resource_dir,
                                                          bool development);

// A regular file (symbolic links followed) that this process may execute.
bool is_executable_file(const std::filesystem::path& p);

// The first candidate's `sidecar_subdir()/file_name` that is an executable
// file; none when no candidate has one.
std::optional<std::filesystem::path> find_sidecar(const std::vector<std::filesystem::path>& candidates,
                                                  std::string_view file_name);

// The path as text for another program. A path that is not valid UTF-8 is
// refused ("path_not_utf8: " and the path with each bad byte as U+FFFD)
// rather than handed on as a different path.
core::Result<std::string> path_text(const std::filesystem::path& p);

}  // namespace bridge
