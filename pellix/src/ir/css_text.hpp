#pragma once
// Writing outside text into CSS safely.
#include <string>
#include <string_view>

namespace pellix::ir {

// Appends a font-family list: each family written as identifiers when it is
// one or more plain CSS identifiers, else as a quoted CSS string; families
// separated by ", ". Empty families are dropped. Nothing in the stored text
// can end the declaration or the rule.
void append_font_family(std::string& out, std::string_view families);

// Appends `text` as a double-quoted CSS string.
void append_css_string(std::string& out, std::string_view text);

}  // namespace pellix::ir
