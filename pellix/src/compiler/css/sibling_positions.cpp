/*
 * Answers sibling-position queries from a per-node table, filling the entries for a parent's
 * element children when a query finds one still zero. One walk along the sibling chain numbers
 * them from the start, and a second pass derives the numbers from the end. The table is reset when
 * the node count changes, so siblings must not be relinked between queries without such a change.
 */
#include "compiler/css/sibling_positions.hpp"

namespace pellix::compiler::css {

using tree_sink::NO_NODE;
using tree_sink::NodeId;

std::uint32_t SiblingPositions::position(NodeId element, bool of_type, bool from_end) {
  const tree_sink::Node* node = dom_.node(element);
  if (node == nullptr || dom_.node(node->parent) == nullptr) return 1;
  if (positions_.size() != dom_.nodes.size()) positions_.assign(dom_.nodes.size(), {0, 0, 0, 0});
  if (positions_[element][0] == 0) fill(node->parent);
  const std::uint32_t p = positions_[element][(of_type ? 2 : 0) + (from_end ? 1 : 0)];
  return p == 0 ? 1 : p;  // not linked among the parent's children: alone
}

void SiblingPositions::fill(NodeId parent) {
  type_slots_.clear();
  type_counts_.clear();
  children_.clear();
  std::size_t visits_left = dom_.nodes.size();  // a damaged chain cannot loop forever
  for (NodeId id = dom_.nodes[parent].first_child; id < dom_.nodes.size() && visits_left > 0;
       id = dom_.nodes[id].next_sibling, --visits_left) {
    const tree_sink::ElementData* e = dom_.nodes[id].element();
    if (e == nullptr) continue;
    auto [it, added] = type_slots_.try_emplace(TypeKey{e->name.ns, e->name.local},
                                               static_cast<std::uint32_t>(type_counts_.size()));
    if (added) type_counts_.push_back(0);
    children_.emplace_back(id, it->second);
    positions_[id][0] = static_cast<std::uint32_t>(children_.size());
    positions_[id][2] = ++type_counts_[it->second];
  }
  const auto count = static_cast<std::uint32_t>(children_.size());
  for (const auto& [id, slot] : children_) {
    // The total is known only after the walk: with 5 children, the second from the start is 5 - 2
    // + 1 = 4th from the end.
    positions_[id][1] = count - positions_[id][0] + 1;
    positions_[id][3] = type_counts_[slot] - positions_[id][2] + 1;
  }
}

}  // namespace pellix::compiler::css
