#pragma once
// Keeping returned texts to fixed sizes. A character is a Unicode code point;
// trimming removes Unicode white space; a cut text ends in "…".
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace mcp::text {

// The first `n` characters of `s` (all of it when shorter).
std::string_view first_chars(std::string_view s, size_t n, bool* cut = nullptr);

// Trimmed; above `max`, its first max − 1 characters and "…" (max in all).
std::string clamp_text(std::string_view s, size_t max);
// Trimmed; above 120 characters, the first 120 and "…".
std::string clamp_snippet(std::string_view s);
// Trimmed; above `max`, the first max characters and "…", flag true.
std::pair<std::string, bool> clamp_chunk_text(std::string_view s, size_t max);
// The full Unicode lower-case mapping (ASCII text takes a fast path with
// the same result).
std::string lower(std::string_view s);
// Runs of white space become one space; none at the ends.
std::string normalize_text(std::string_view s);

}  // namespace mcp::text
