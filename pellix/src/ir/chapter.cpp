/*
 * Keeps a chapter as a tree in a flat vector, its nodes linked by index, with the text in one
 * string that text nodes point into by byte offset and length. push_node adds a node, but only
 * append_child makes it reachable from its parent. The text lookups check ids and ranges and give
 * nothing for bad ones.
 */
#include "ir/chapter.hpp"

#include <limits>

namespace pellix::ir {

namespace {
constexpr NodeId kNone = std::numeric_limits<NodeId>::max();

// UTF-8 continuation bytes have the form 10xxxxxx, so in "é" (C3 A9) index 1 is no boundary. The
// end of the string counts as one.
bool char_boundary(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}
}  // namespace

Chapter::Chapter() {
  Node root;
  root.role = Role::Root;
  nodes.push_back(root);
}

NodeId Chapter::push_node(Role role, std::uint8_t level, StyleId style, std::optional<NodeId> parent) {
  Node n;
  n.parent = parent;
  n.style = style;
  n.role = role;
  n.level = role == Role::Heading ? level : 0;
  auto id = static_cast<NodeId>(nodes.size());
  nodes.push_back(n);
  return id;
}

void Chapter::append_child(NodeId parent, NodeId child) {
  if (parent >= nodes.size() || child >= nodes.size()) return;
  if (last_child_.size() < nodes.size()) last_child_.resize(nodes.size(), kNone);
  Node& p = nodes[parent];
  if (!p.first_child) {
    if (parent == child) return;
    p.first_child = child;
  } else {
    NodeId last = last_child_[parent];
    // The remembered last child spares a walk over the siblings, but it counts only while it still
    // belongs to this parent and has no next sibling; otherwise the chain is followed from
    // first_child.
    bool hint_ok = last < nodes.size() && nodes[last].parent == parent && !nodes[last].next_sibling &&
                   last != child;
    if (!hint_ok) {
      last = *p.first_child;
      for (std::size_t steps = 0;; ++steps) {
        if (last >= nodes.size() || steps > nodes.size()) return;  // a broken chain links nothing
        auto next = nodes[last].next_sibling;
        if (!next) break;
        last = *next;
      }
    }
    if (last == child) return;  // already the last child
    nodes[last].next_sibling = child;
  }
  nodes[child].parent = parent;
  last_child_[parent] = child;
}

void Chapter::compact() {
  // Dropping the hints loses no links: the next append_child refills them with kNone, which fails
  // its check and starts the walk.
  last_child_ = {};
  nodes.shrink_to_fit();
  text.shrink_to_fit();
}

std::pair<std::uint32_t, std::uint32_t> Chapter::push_text(std::string_view s) {
  auto start = static_cast<std::uint32_t>(text.size());
  text.append(s);
  return {start, static_cast<std::uint32_t>(s.size())};
}

std::string_view Chapter::text_slice(std::uint32_t start, std::uint32_t len) const {
  // Summed in 64 bits so it cannot wrap: start 4294967295 with len 2 gives 4294967297, which is
  // refused, and not 1.
  std::uint64_t end = std::uint64_t{start} + len;
  if (end > std::numeric_limits<std::uint32_t>::max() || end > text.size()) return {};
  std::string_view all(text);
  if (!char_boundary(all, start) || !char_boundary(all, end)) return {};
  return all.substr(start, len);
}

std::string_view Chapter::node_text(NodeId id) const {
  if (id >= nodes.size() || nodes[id].role != Role::Text) return {};
  return text_slice(nodes[id].text_start, nodes[id].text_len);
}

void Chapter::append_text(NodeId node, std::string& out) const {
  if (node >= nodes.size()) return;
  // Each entry is the next node to visit at one level; a node's own text is
  // taken when it is reached, then its children, then its next sibling.
  std::vector<NodeId> stack{node};
  std::vector<bool> follow_siblings{false};  // the start node's siblings are not its text
  std::size_t budget = nodes.size();          // a tree visits each node once; a cycle stops here
  while (!stack.empty() && budget-- > 0) {
    NodeId id = stack.back();
    bool follow = follow_siblings.back();
    stack.pop_back();
    follow_siblings.pop_back();
    if (id >= nodes.size()) continue;
    const Node& n = nodes[id];
    // The sibling is pushed before the child so that the child is popped first. For A holding B,
    // with C after A, the order is A, B, C.
    if (follow && n.next_sibling) {
      stack.push_back(*n.next_sibling);
      follow_siblings.push_back(true);
    }
    if (n.role == Role::Text) out += text_slice(n.text_start, n.text_len);
    if (n.first_child) {
      stack.push_back(*n.first_child);
      follow_siblings.push_back(true);
    }
  }
}

}  // namespace pellix::ir
