#pragma once
// Code-point level text helpers of the search module: UTF-8 decoding,
// Unicode White_Space, trimming and splitting at whitespace, the Han test.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace search::text {

// Decodes the code point at `pos` and advances `pos` past it. A malformed
// byte decodes as U+FFFD and advances by one.
char32_t next_code_point(std::string_view s, size_t& pos);

// Unicode White_Space property.
using core::text::is_white_space;

// `s` without leading and trailing White_Space.
std::string_view trim(std::string_view s);

// The pieces of `s` between runs of White_Space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view s);

// The first `n` code points of `s` (all of it when shorter).
std::string_view prefix_code_points(std::string_view s, size_t n);

}  // namespace search::text

namespace search::repo {

// A Han ideograph: CJK Unified Ideographs, Extension A, Extensions B to F,
// and CJK Compatibility Ideographs. No kana, Hangul, punctuation or radicals.
bool is_han(char32_t c);

// True when some code point of `s` is Han.
bool contains_han(std::string_view s);

}  // namespace search::repo
