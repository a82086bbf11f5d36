#pragma once
// Code-point level text helpers shared by the modules: strict UTF-8
// decoding and encoding, the Unicode White_Space property.
#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

// Decodes the character starting at byte `i` of `s` into `cp` and returns
// its byte length; 0 when the bytes there are not valid UTF-8 (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate or a value
// above U+10FFFF).
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp);

void append_utf8(std::string& out, char32_t cp);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without the White_Space characters at both ends.
std::string_view trim_white_space(std::string_view s);

// True when every byte sequence of `s` is valid UTF-8.
bool is_valid_utf8(std::string_view s);

// The longest start of `s` of at most `max_bytes` that ends on a character
// boundary (`s` being UTF-8).
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

// `s` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// `s` with the ASCII letters A-Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view s);

}  // namespace core::text
