#pragma once
// Normalising the texts of a review answer: Unicode white space trimmed at
// both ends, and the full Unicode lower-case mapping for the action word.
#include <string>
#include <string_view>

namespace roam {

std::string trim_unicode(std::string_view s);
std::string to_lower_unicode(std::string_view s);

}  // namespace roam
