#pragma once
// The scope of local files the front end may load: only regular files below
// the library's `books` folder, judged after symbolic links are resolved.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

// Decodes %XX escapes; none for a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

// `requested` (an absolute path, already decoded) as the canonical path of a
// regular file inside `root`; none when the path is relative, names "." or
// "..", does not exist, or leads outside `root` (symbolic links included).
std::optional<std::filesystem::path> resolve_within(const std::filesystem::path& root, std::string_view requested);

}  // namespace commands
