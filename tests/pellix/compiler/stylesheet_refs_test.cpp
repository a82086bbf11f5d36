// The stylesheet pre-pass: which links and style elements a chapter holds.
#include <gtest/gtest.h>

#include "compiler/stylesheet_refs.hpp"

namespace {

using pellix::compiler::collect_stylesheet_refs;

// The parts are inserted unescaped, so a case can place its links and style elements in the head
// or in the body.
std::string refs_page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

TEST(PellixStylesheetRefs, CollectsLinkedSheetsAndStyleElements) {
  struct Case {
    const char* label;
    std::string html;
    std::vector<std::string> links, styles;
  };
  // The rel value has to be exactly "stylesheet": capitals, a second word or a leading space each
  // rule the link out. Of two href attributes on one element the first counts. The blank style
  // ends in an em space (U+2003), so blank is not limited to ASCII white space. Style elements are
  // found inside a template and inside svg too.
  std::vector<Case> cases = {
      {"link without type", refs_page("<link rel=\"stylesheet\" href=\"a.css\">", ""), {"a.css"}, {}},
      {"rel in capitals", refs_page("<link rel=\"Stylesheet\" href=\"a.css\">", ""), {}, {}},
      {"alternate", refs_page("<link rel=\"alternate stylesheet\" href=\"a.css\">", ""), {}, {}},
      {"padded rel", refs_page("<link rel=\" stylesheet\" href=\"a.css\">", ""), {}, {}},
      {"no href", refs_page("<link rel=\"stylesheet\">", ""), {}, {}},
      {"first href", refs_page("<link href=\"one.css\" rel=\"stylesheet\" href=\"two.css\">", ""), {"one.css"}, {}},
      {"links in order", refs_page("<link rel=\"stylesheet\" href=\"1.css\">", "<link rel=\"stylesheet\" href=\"2.css\">"),
       {"1.css", "2.css"}, {}},
      {"blank style", refs_page("<style> \n\t\xE2\x80\x83</style>", ""), {}, {}},
      {"style kept untrimmed", refs_page("<style>\n p { color: red }\n</style>", ""), {}, {"\n p { color: red }\n"}},
      {"style in body", refs_page("", "<p>x</p><style>b{}</style>"), {}, {"b{}"}},
      {"style in template", refs_page("<template><style>i{}</style></template>", ""), {}, {"i{}"}},
      {"style in svg", refs_page("", "<svg><style>rect{}</style></svg>"), {}, {"rect{}"}},
      {"styles in order", refs_page("<style>a{}</style>", "<style>b{}</style>"), {}, {"a{}", "b{}"}},
  };
  for (const auto& c : cases) {
    auto refs = collect_stylesheet_refs(c.html);
    // Both lists are compared whole for each case, so an empty expectation also states that
    // nothing was collected, and the order has to be that of the document.
    EXPECT_EQ(refs.links, c.links) << c.label;
    EXPECT_EQ(refs.styles, c.styles) << c.label;
  }
}

}  // namespace
