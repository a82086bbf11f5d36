#pragma once
// The scope of local files the front end may load: only regular files below
// the library's `books` folder, judged after symbolic links are resolved.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

// Decodes %XX escapes; none for a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

// Why a path was refused: not an absolute path free of "." and ".."
// segments; outside `root` (or `root` itself, or `root` missing); or inside
// it but no regular file there.
enum class ScopeRefusal { Malformed, OutsideScope, NotFound };

// `requested` (an absolute path, already decoded) as the canonical path of a
// regular file inside `root`; refused when the path is relative, names "." or
// "..", does not exist, or leads outside `root` (symbolic links included). A
// missing path counts as not found only when it would lie inside `root`.
std::expected<std::filesystem::path, ScopeRefusal> resolve_within(const std::filesystem::path& root,
                                                                  std::string_view requested);

}  // namespace commands
