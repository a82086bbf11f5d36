#pragma once
// Character-level text helpers of the vector store; a character is a
// Unicode scalar value of UTF-8 text.
#include <cstdint>
#include <string>
#include <string_view>

namespace vector {

// Number of characters of UTF-8 text.
int64_t char_count(std::string_view s);
// The trimmed text, cut to 120 characters plus "…" when longer.
std::string snippet_of(std::string_view text);

}  // namespace vector
