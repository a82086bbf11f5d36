/*
 * Maps an HTML element name to its document-model role with a binary search in a table fixed at
 * compile time. The build checks the table's order, which the search relies on, and a heading's
 * level is read from its name instead of being stored.
 */
#include "compiler/element_roles.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace pellix::compiler {

namespace {

using ir::Role;

// Sorted by name for a binary search; names not here become Container.
constexpr std::array<std::pair<std::string_view, Role>, 61> kRoles{{
    {"a", Role::Link},
    {"abbr", Role::Inline},
    {"aside", Role::Aside},
    {"b", Role::Inline},
    {"bdi", Role::Inline},
    {"bdo", Role::Inline},
    {"blockquote", Role::BlockQuote},
    {"br", Role::Break},
    {"caption", Role::Caption},
    {"cite", Role::Inline},
    {"code", Role::Inline},
    {"data", Role::Inline},
    {"dd", Role::DefinitionDescription},
    {"del", Role::Inline},
    {"dfn", Role::Inline},
    {"dl", Role::DefinitionList},
    {"dt", Role::DefinitionTerm},
    {"em", Role::Inline},
    {"figcaption", Role::Caption},
    {"figure", Role::Figure},
    {"h1", Role::Heading},
    {"h2", Role::Heading},
    {"h3", Role::Heading},
    {"h4", Role::Heading},
    {"h5", Role::Heading},
    {"h6", Role::Heading},
    {"hr", Role::Rule},
    {"i", Role::Inline},
    {"img", Role::Image},
    {"ins", Role::Inline},
    {"kbd", Role::Inline},
    {"label", Role::Inline},
    {"legend", Role::Inline},
    {"li", Role::ListItem},
    {"mark", Role::Inline},
    {"ol", Role::OrderedList},
    {"output", Role::Inline},
    {"p", Role::Paragraph},
    {"pre", Role::CodeBlock},
    {"q", Role::Inline},
    {"rp", Role::Inline},
    {"rt", Role::Inline},
    {"ruby", Role::Inline},
    {"s", Role::Inline},
    {"samp", Role::Inline},
    {"small", Role::Inline},
    {"span", Role::Inline},
    {"strike", Role::Inline},
    {"strong", Role::Inline},
    {"sub", Role::Inline},
    {"sup", Role::Inline},
    {"table", Role::Table},
    {"td", Role::TableCell},
    {"th", Role::TableCell},
    {"time", Role::Inline},
    {"tr", Role::TableRow},
    {"tt", Role::Inline},
    {"u", Role::Inline},
    {"ul", Role::UnorderedList},
    {"var", Role::Inline},
    {"wbr", Role::Inline},
}};
// Stops the build when an entry is added out of order, since the binary search could then miss
// names that are present. An array size larger than the number of entries fails too, as the
// padding entries have empty names that sort before "wbr".
static_assert(std::is_sorted(kRoles.begin(), kRoles.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

}  // namespace

ElementRole element_role(std::string_view local_name) {
  auto it = std::lower_bound(kRoles.begin(), kRoles.end(), local_name,
                             [](const auto& entry, std::string_view name) { return entry.first < name; });
  // The search gives the first name not less than the one sought, so a hit needs the equality
  // test: "div" lands on "dl" and gets the default, Container with level 0.
  if (it == kRoles.end() || it->first != local_name) return {};
  // Heading entries are just "h1" to "h6", so the second character exists and is a digit: "h3"
  // gives '3' - '0' = 3.
  if (it->second == Role::Heading) return {Role::Heading, static_cast<std::uint8_t>(local_name[1] - '0')};
  return {it->second, 0};
}

}  // namespace pellix::compiler
