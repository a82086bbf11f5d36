/*
 * Gathers a chapter's stylesheet links and style texts in one depth-first walk of its DOM. The
 * text overload parses first and hands the tree to the other, which sends link elements to
 * take_link and style elements to take_style. Both append to the same result, so visiting order is
 * the order of each list.
 */
#include "compiler/stylesheet_refs.hpp"

#include "compiler/tree_sink.hpp"
#include "compiler/white_space.hpp"

namespace pellix::compiler {

namespace {

using tree_sink::Dom;
using tree_sink::ElementData;
using tree_sink::NO_NODE;
using tree_sink::NodeId;

void take_link(const ElementData& element, StylesheetRefs& refs) {
  bool stylesheet = false;
  for (const auto& a : element.attributes)
    if (a.name.local == "rel" && a.value == "stylesheet") stylesheet = true;
  // Attribute order does not matter, because "rel" is settled before "href" is looked for. A
  // stylesheet link without "href" adds nothing.
  if (!stylesheet) return;
  for (const auto& a : element.attributes)
    if (a.name.local == "href") {
      refs.links.push_back(a.value);
      return;
    }
}

void take_style(const Dom& dom, NodeId node, StylesheetRefs& refs) {
  std::string text;
  for (NodeId c = dom.nodes[node].first_child; c != NO_NODE && c < dom.nodes.size(); c = dom.nodes[c].next_sibling)
    if (const std::string* t = dom.nodes[c].text()) text += *t;
  if (!is_all_white_space(text)) refs.styles.push_back(std::move(text));
}

}  // namespace

StylesheetRefs collect_stylesheet_refs(std::string_view text) {
  return collect_stylesheet_refs(tree_sink::parse_html(text));
}

StylesheetRefs collect_stylesheet_refs(const Dom& dom) {
  StylesheetRefs refs;
  // An explicit stack keeps deep nesting off the call stack.
  std::vector<NodeId> stack{dom.document};
  std::vector<NodeId> children;
  while (!stack.empty()) {
    NodeId id = stack.back();
    stack.pop_back();
    const auto* node = dom.node(id);
    if (!node) continue;
    if (const ElementData* element = node->element()) {
      if (element->name.local == "link") take_link(*element, refs);
      else if (element->name.local == "style") take_style(dom, id, refs);
    }
    // Children go on in reverse so that the first child is taken next.
    children.clear();
    for (NodeId c = node->first_child; c != NO_NODE && c < dom.nodes.size(); c = dom.nodes[c].next_sibling)
      children.push_back(c);
    // For children A and B the stack receives B, then A, so A's whole subtree is visited before B.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return refs;
}

}  // namespace pellix::compiler
