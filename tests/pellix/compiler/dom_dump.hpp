#pragma once
// A compact text form of a DOM arena for tests: elements as <name a="v">…</name>
// (foreign ones as <svg:name>), text as "…", comments as <!--…-->, doctypes as
// <!DOCTYPE name>. Also a check that every link in the arena is consistent.
#include <string>
#include <utility>
#include <vector>

#include "compiler/dom.hpp"

namespace pellix::test {

inline std::string dump_dom(const compiler::tree_sink::Dom& dom, compiler::tree_sink::NodeId from = 0) {
  using namespace compiler::tree_sink;
  std::string out;
  // Pairs of (node, closing?): an element is opened, its children follow, then it is closed.
  std::vector<std::pair<NodeId, bool>> stack{{from, false}};
  while (!stack.empty()) {
    const auto [id, closing] = stack.back();
    stack.pop_back();
    const Node& n = dom.nodes[id];
    if (const ElementData* e = n.element()) {
      std::string name(e->name.local);
      if (e->name.ns == Namespace::Svg) name = "svg:" + name;
      if (e->name.ns == Namespace::MathMl) name = "math:" + name;
      if (closing) {
        out += "</" + name + ">";
        continue;
      }
      out += "<" + name;
      for (const Attribute& a : e->attributes) {
        out += " ";
        if (a.name.prefix) out += std::string(*a.name.prefix) + ":";
        out += std::string(a.name.local) + "=\"" + a.value + "\"";
      }
      out += ">";
    } else if (const std::string* t = n.text()) {
      out += "\"" + *t + "\"";
    } else if (const std::string* c = n.comment()) {
      out += "<!--" + *c + "-->";
    } else if (const DoctypeData* d = n.doctype()) {
      out += "<!DOCTYPE " + d->name + ">";
    }
    if (n.is_element()) stack.push_back({id, true});
    const std::vector<NodeId> kids = dom.children(n.first_child);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
  }
  return out;
}

// Empty when every child chain runs first_child → … → last_child with parent
// and prev_sibling set along it; otherwise a description of the first fault.
inline std::string link_fault(const compiler::tree_sink::Dom& dom) {
  using namespace compiler::tree_sink;
  for (NodeId p = 0; p < dom.nodes.size(); ++p) {
    NodeId prev = NO_NODE;
    NodeId id = dom.nodes[p].first_child;
    std::size_t steps = 0;
    while (id != NO_NODE) {
      if (id >= dom.nodes.size() || ++steps > dom.nodes.size()) return "bad chain under " + std::to_string(p);
      const Node& c = dom.nodes[id];
      if (c.parent != p) return "parent of " + std::to_string(id);
      if (c.prev_sibling != prev) return "prev_sibling of " + std::to_string(id);
      prev = id;
      id = c.next_sibling;
    }
    if (dom.nodes[p].last_child != prev) return "last_child of " + std::to_string(p);
  }
  return {};
}

}  // namespace pellix::test
