#pragma once
// White space as Unicode's White_Space property defines it, over UTF-8 text.
#include <string_view>
#include <vector>

namespace pellix::compiler {

bool is_white_space(char32_t c);
// The text without white space at either end.
std::string_view trim_white_space(std::string_view s);
// The pieces between runs of white space; no empty piece.
std::vector<std::string_view> split_white_space(std::string_view s);
// True when the text holds nothing but white space (or nothing).
bool is_all_white_space(std::string_view s);

}  // namespace pellix::compiler
