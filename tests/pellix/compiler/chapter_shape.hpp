#pragma once
// Test helpers: building small chapters by hand and printing the tree that a
// chapter's links reach, compactly enough to compare whole trees at once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/chapter.hpp"

namespace pellix::test {

inline ir::NodeId add_node(ir::Chapter& c, ir::Role role, ir::NodeId parent, ir::StyleId style = 0) {
  auto id = c.push_node(role, 0, style, parent);
  c.append_child(parent, id);
  return id;
}

inline ir::NodeId add_text_node(ir::Chapter& c, ir::NodeId parent, std::string_view s, ir::StyleId style = 0) {
  auto id = add_node(c, ir::Role::Text, parent, style);
  auto [start, len] = c.push_text(s);
  c.nodes[id].text_start = start;
  c.nodes[id].text_len = len;
  return id;
}

inline std::string role_tag(const ir::Node& n) {
  using ir::Role;
  switch (n.role) {
    case Role::Text: return "T";
    case Role::Paragraph: return "P";
    case Role::Heading: return "H" + std::to_string(n.level);
    case Role::Container: return "C";
    case Role::Image: return "Img";
    case Role::Link: return "A";
    case Role::OrderedList: return "OL";
    case Role::UnorderedList: return "UL";
    case Role::ListItem: return "LI";
    case Role::Table: return "Table";
    case Role::TableRow: return "TR";
    case Role::TableCell: return "TD";
    case Role::Aside: return "Aside";
    case Role::Footnote: return "Note";
    case Role::Figure: return "Figure";
    case Role::Inline: return "I";
    case Role::BlockQuote: return "BQ";
    case Role::Root: return "Root";
    case Role::Break: return "BR";
    case Role::Rule: return "HR";
    case Role::DefinitionList: return "DL";
    case Role::DefinitionTerm: return "DT";
    case Role::DefinitionDescription: return "DD";
    case Role::CodeBlock: return "Pre";
    case Role::Caption: return "Caption";
  }
  return "?";
}

// The tree reachable from `start`: Role(children,...), a Text node as its
// quoted text. A child whose parent link names another node is marked "!".
// Walks with an explicit stack.
inline std::string shape(const ir::Chapter& c, ir::NodeId start = 0) {
  enum class Kind { Node, Comma, Close };
  struct Item {
    Kind kind;
    ir::NodeId id = 0;
    std::optional<ir::NodeId> parent;
  };
  std::string out;
  std::vector<Item> todo{{Kind::Node, start, std::nullopt}};
  std::size_t budget = 4 * c.nodes.size() + 4;  // a loop in the links stops here
  while (!todo.empty() && budget-- > 0) {
    Item item = todo.back();
    todo.pop_back();
    if (item.kind == Kind::Comma) {
      out += ",";
      continue;
    }
    if (item.kind == Kind::Close) {
      out += ")";
      continue;
    }
    const ir::Node& n = c.nodes[item.id];
    if (item.parent && n.parent != item.parent) out += "!";
    out += n.role == ir::Role::Text ? "'" + std::string(c.text_slice(n.text_start, n.text_len)) + "'"
                                    : role_tag(n);
    if (!n.first_child) continue;
    out += "(";
    std::vector<ir::NodeId> kids;
    for (auto ch = n.first_child; ch && *ch < c.nodes.size() && kids.size() <= c.nodes.size();
         ch = c.nodes[*ch].next_sibling)
      kids.push_back(*ch);
    todo.push_back({Kind::Close, 0, std::nullopt});
    for (std::size_t i = kids.size(); i-- > 0;) {
      todo.push_back({Kind::Node, kids[i], item.id});
      if (i > 0) todo.push_back({Kind::Comma, 0, std::nullopt});
    }
  }
  return out;
}

}  // namespace pellix::test
