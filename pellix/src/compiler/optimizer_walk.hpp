#pragma once
// The traversal every optimizer pass shares: post-order over the tree below a
// node, children in chain order before their parent, with an explicit stack.
#include <cstddef>
#include <optional>
#include <vector>

#include "ir/chapter.hpp"

namespace pellix::compiler::optimizer {

// Calls `work(id)` for `start` and every node below it, each node after all
// of its children. A child's next sibling is read once the child's own work
// is done. An id outside the node list ends that child list; a chain that
// loops back is walked no further than the node count allows.
template <class Work>
void walk_post_order(ir::Chapter& chapter, ir::NodeId start, Work&& work) {
  if (start >= chapter.nodes.size()) return;
  struct Frame {
    ir::NodeId node;
    std::optional<ir::NodeId> next_child;
  };
  std::vector<Frame> stack;
  stack.push_back({start, chapter.nodes[start].first_child});
  std::size_t entries_left = chapter.nodes.size();  // a tree enters each node once
  while (!stack.empty()) {
    auto child = stack.back().next_child;
    if (child && *child < chapter.nodes.size() && entries_left > 0) {
      --entries_left;
      stack.push_back({*child, chapter.nodes[*child].first_child});
      continue;
    }
    ir::NodeId done = stack.back().node;
    stack.pop_back();
    work(done);
    if (!stack.empty()) stack.back().next_child = chapter.nodes[done].next_sibling;
  }
}

// Walks a child chain from `first`, calling `visit(id)` for each child id in
// the list; `visit` returns the id to continue with. Stops at an id outside
// the list, or after as many steps as there are nodes.
template <class Visit>
void walk_chain(const ir::Chapter& chapter, std::optional<ir::NodeId> first, Visit&& visit) {
  std::size_t steps_left = chapter.nodes.size();
  for (auto cur = first; cur && *cur < chapter.nodes.size() && steps_left > 0; --steps_left) cur = visit(*cur);
}

}  // namespace pellix::compiler::optimizer
