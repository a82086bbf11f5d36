#pragma once
// The stylesheet pre-pass of a chapter: which sheets it links and which
// style elements it holds.
#include <string>
#include <string_view>
#include <vector>

#include "compiler/dom.hpp"

namespace pellix::compiler {

struct StylesheetRefs {
  std::vector<std::string> links;   // href of each rel="stylesheet" link, document order
  std::vector<std::string> styles;  // text of each style element that is not blank, document order
};

// Parses the text as HTML and walks the whole tree (template, link and style
// contents included). A link counts only when a "rel" attribute is exactly
// "stylesheet"; its first "href" is taken. A style element's direct text
// children are joined and kept untrimmed unless they are only white space.
StylesheetRefs collect_stylesheet_refs(std::string_view text);
// The same walk over a tree already parsed from the text.
StylesheetRefs collect_stylesheet_refs(const tree_sink::Dom& dom);

}  // namespace pellix::compiler
