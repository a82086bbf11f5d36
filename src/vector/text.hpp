#pragma once
// Character-level text helpers of the vector store; a character is a
// Unicode scalar value of UTF-8 text.
#include <cstdint>
#include <string>
#include <string_view>

namespace vector {

// Number of characters of UTF-8 text.
int64_t char_count(std::string_view s);
// Leading and trailing Unicode White_Space removed.
std::string_view trim_white_space(std::string_view s);
// The trimmed text, cut to 120 characters plus "…" when longer.
std::string snippet_of(std::string_view text);
// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace vector
