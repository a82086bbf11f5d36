#pragma once
// Small text helpers shared by the library and reader modules: Unicode white
// space trimming, UTF-8 checks and cuts, ASCII case folding.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace library::text {

// `s` without Unicode white space at either end. Invalid UTF-8 is kept.
inline std::string_view trim(std::string_view s) { return core::text::trim_white_space(s); }

using core::text::is_valid_utf8;

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary of the (valid UTF-8) text.
std::string_view cut_utf8(std::string_view s, size_t max_bytes);

using core::text::append_utf8;

std::string ascii_lower(std::string_view s);

}  // namespace library::text

namespace library::text {
// `s` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
}  // namespace library::text
