/*
 * Tidies a chapter by rewriting first_child, next_sibling and parent links, with each pass pairing
 * a tree walk with a helper that edits one node's own child list. A helper must leave the
 * next_sibling of the node it was given alone, because walk_post_order reads that link after the
 * helper returns. The order in optimize matters: stripping whitespace can leave a wrapper with a
 * single child, unwrapping then brings text and lists side by side for merging, and wrapping comes
 * later so that unwrapping cannot undo it. Empty nodes go last.
 */
#include "compiler/optimizer.hpp"

#include <cstdint>
#include <limits>

#include "compiler/optimizer_walk.hpp"
#include "compiler/white_space.hpp"
#include "compiler/wrapper_style.hpp"

namespace pellix::compiler::optimizer {

namespace {

using ir::Chapter;
using ir::NodeId;
using ir::Role;

// A child lifted out of its wrapper is not looked at again in the same call, though it may itself
// be redundant under its new parent. Further calls pick that up, and this bounds them.
constexpr int kMaxUnwrapCalls = 5;

bool is_whitespace_parent(Role r) {
  switch (r) {
    case Role::Container: case Role::OrderedList: case Role::UnorderedList: case Role::Table:
    case Role::TableRow: case Role::Aside: case Role::Footnote: case Role::Figure: case Role::Root:
    case Role::DefinitionList:
      return true;
    default:
      return false;
  }
}

bool is_unwrappable(Role r) { return r == Role::Container || r == Role::Inline; }

bool is_inline_content(Role r) {
  switch (r) {
    case Role::Text: case Role::Image: case Role::Link: case Role::Inline: case Role::Break:
      return true;
    default:
      return false;
  }
}

// Lists, tables and rows are left out, so no Container is put between them and their items, rows
// or cells.
bool is_wrapping_parent(Role r) {
  switch (r) {
    case Role::Container: case Role::ListItem: case Role::TableCell: case Role::Aside: case Role::Footnote:
    case Role::Figure: case Role::BlockQuote: case Role::Root:
      return true;
    default:
      return false;
  }
}

// ListItem and TableCell are absent: an empty cell still holds its column, and an empty item still
// counts in its list.
bool is_removable_when_empty(Role r) {
  switch (r) {
    case Role::Container: case Role::OrderedList: case Role::UnorderedList: case Role::Table:
    case Role::TableRow: case Role::Aside: case Role::Footnote: case Role::Figure: case Role::Inline:
    case Role::BlockQuote: case Role::DefinitionList:
      return true;
    default:
      return false;
  }
}

bool is_list(Role r) { return r == Role::OrderedList || r == Role::UnorderedList; }

bool valid(const Chapter& c, std::optional<NodeId> id) { return id && *id < c.nodes.size(); }

// Takes a child out of `parent`'s chain: the closest preceding kept child (or
// the parent's first-child link) skips to `next`. The child's own links stay.
void unlink(Chapter& c, NodeId parent, std::optional<NodeId> kept_before, std::optional<NodeId> next) {
  if (kept_before) {
    c.nodes[*kept_before].next_sibling = next;
  } else {
    c.nodes[parent].first_child = next;
  }
}

bool inline_neighbour(const Chapter& c, std::optional<NodeId> id) {
  return valid(c, id) && is_inline_content(c.nodes[*id].role);
}

void strip_children(Chapter& c, NodeId node) {
  if (!is_whitespace_parent(c.nodes[node].role)) return;
  std::optional<NodeId> kept;
  walk_chain(c, c.nodes[node].first_child, [&](NodeId id) -> std::optional<NodeId> {
    const ir::Node& child = c.nodes[id];
    auto next = child.next_sibling;
    // An id keeps a blank Text because a link may point at it. Between two Links a space survives
    // the next test; between a Container and a Link it does not, and the Container's next_sibling
    // then skips to the Link. A blank at either end of the list lacks a neighbour and goes too.
    bool strip = child.role == Role::Text && !child.first_child && !c.semantics.ids.contains(id) &&
                 is_all_white_space(c.text_slice(child.text_start, child.text_len));
    // A space between two pieces of inline content separates words.
    if (strip && child.text_len > 0 && inline_neighbour(c, kept) && inline_neighbour(c, next)) strip = false;
    if (strip) {
      unlink(c, node, kept, next);
    } else {
      kept = id;
    }
    return next;
  });
}

bool unwrap_children(Chapter& c, NodeId node) {
  bool changed = false;
  std::optional<NodeId> before;  // the child now preceding the one being looked at
  walk_chain(c, c.nodes[node].first_child, [&](NodeId id) -> std::optional<NodeId> {
    const ir::Node& wrapper = c.nodes[id];
    auto only = wrapper.first_child;
    // The style is compared with that of the wrapper's parent, since the inner child will sit
    // directly under it. That child must have no sibling, and a wrapper linked to itself is
    // refused.
    bool unwrap = is_unwrappable(wrapper.role) && valid(c, only) && *only != id &&
                  !c.nodes[*only].next_sibling && !c.semantics.has_any(id) && wrapper.text_len == 0 &&
                  wrapper_style_adds_nothing(c.styles, wrapper.style, c.nodes[node].style);
    if (!unwrap) {
      before = id;
      return wrapper.next_sibling;
    }
    auto next = wrapper.next_sibling;
    ir::Node& inner = c.nodes[*only];
    inner.parent = node;
    inner.next_sibling = next;
    if (before) {
      c.nodes[*before].next_sibling = *only;
    } else {
      c.nodes[node].first_child = *only;
    }
    // The detached wrapper lets go of both links, so the moved child cannot be reached through it
    // as well.
    c.nodes[id].first_child.reset();
    c.nodes[id].next_sibling.reset();
    before = *only;
    changed = true;
    return next;
  });
  return changed;
}

// Joining only widens a range, so the texts must touch: start 10 with length 5 joins a text at 15
// but not one at 16. Sums are taken in 64 bits so that they cannot wrap before the comparison.
bool can_join_text(const Chapter& c, NodeId a, NodeId b) {
  const ir::Node& p = c.nodes[a];
  const ir::Node& q = c.nodes[b];
  return p.role == Role::Text && q.role == Role::Text && p.text_len > 0 && q.text_len > 0 && p.style == q.style &&
         !p.first_child && !q.first_child && !c.semantics.has_any(a) && !c.semantics.has_any(b) &&
         std::uint64_t{p.text_start} + p.text_len == q.text_start &&
         std::uint64_t{p.text_len} + q.text_len <= std::numeric_limits<std::uint32_t>::max();
}

void merge_text_children(Chapter& c, NodeId node) {
  walk_chain(c, c.nodes[node].first_child, [&](NodeId p) -> std::optional<NodeId> {
    std::size_t joins_left = c.nodes.size();
    for (auto q = c.nodes[p].next_sibling; valid(c, q) && *q != p && joins_left > 0; --joins_left) {
      // Each join moves the end of p, so the next sibling is tested against the grown range:
      // lengths 4, 3 and 2 from offset 0 end as one text of length 9.
      if (!can_join_text(c, p, *q)) break;
      c.nodes[p].text_len += c.nodes[*q].text_len;
      c.nodes[p].next_sibling = c.nodes[*q].next_sibling;
      q = c.nodes[p].next_sibling;
    }
    return c.nodes[p].next_sibling;
  });
}

// Only the second list must be free of semantics; the first may have some, which then cover the
// folded items too.
bool can_fold_list(const Chapter& c, NodeId a, NodeId b) {
  const ir::Node& p = c.nodes[a];
  const ir::Node& q = c.nodes[b];
  // A second list with an id, a start or any other attribute, or a style of
  // its own, keeps its identity.
  return a != b && is_list(p.role) && p.role == q.role && p.style == q.style && !c.semantics.has_any(b);
}

void fold_list(Chapter& c, NodeId into, NodeId from) {
  std::optional<NodeId> last;
  walk_chain(c, c.nodes[into].first_child, [&](NodeId id) {
    last = id;
    return c.nodes[id].next_sibling;
  });
  auto moved = c.nodes[from].first_child;
  walk_chain(c, moved, [&](NodeId id) {
    c.nodes[id].parent = into;
    return c.nodes[id].next_sibling;
  });
  if (moved) {
    if (last) {
      c.nodes[*last].next_sibling = moved;
    } else {
      c.nodes[into].first_child = moved;
    }
  }
  c.nodes[into].next_sibling = c.nodes[from].next_sibling;
}

void merge_list_children(Chapter& c, NodeId node) {
  walk_chain(c, c.nodes[node].first_child, [&](NodeId p) -> std::optional<NodeId> {
    std::size_t folds_left = c.nodes.size();
    for (auto q = c.nodes[p].next_sibling; valid(c, q) && folds_left > 0; --folds_left) {
      if (!can_fold_list(c, p, *q)) break;
      fold_list(c, p, *q);
      q = c.nodes[p].next_sibling;
    }
    return c.nodes[p].next_sibling;
  });
}

void wrap_children(Chapter& c, NodeId node) {
  if (!is_wrapping_parent(c.nodes[node].role)) return;
  std::vector<NodeId> children;
  bool any_inline = false, any_block = false;
  walk_chain(c, c.nodes[node].first_child, [&](NodeId id) {
    children.push_back(id);
    (is_inline_content(c.nodes[id].role) ? any_inline : any_block) = true;
    return c.nodes[id].next_sibling;
  });
  // Children of one kind need no wrapper. This also makes a repeated pass leave a wrapped parent
  // alone, as its runs are Containers by then.
  if (!any_inline || !any_block) return;
  // Runs from last to first, so a run's preceding child is never a wrapper.
  std::size_t end = children.size();
  while (end > 0) {
    if (!is_inline_content(c.nodes[children[end - 1]].role)) {
      --end;
      continue;
    }
    // With Text, Table, Text, Link the first round takes indexes 2 to 3 and sets end to 2, the
    // next skips the Table, and the last wraps index 0 alone.
    std::size_t begin = end - 1;
    while (begin > 0 && is_inline_content(c.nodes[children[begin - 1]].role)) --begin;
    NodeId first = children[begin], last = children[end - 1];
    // This call grows the node list, so nodes are reached by id around it rather than by a
    // reference held across it.
    NodeId wrapper = c.push_node(Role::Container, 0, 0, node);
    for (std::size_t i = begin; i < end; ++i) c.nodes[children[i]].parent = wrapper;
    c.nodes[wrapper].first_child = first;
    // The run's onward link has to be copied before the following line clears it, or everything
    // after the run would be lost.
    c.nodes[wrapper].next_sibling = c.nodes[last].next_sibling;
    c.nodes[last].next_sibling.reset();
    if (begin > 0) {
      c.nodes[children[begin - 1]].next_sibling = wrapper;
    } else {
      c.nodes[node].first_child = wrapper;
    }
    end = begin;
  }
}

void remove_empty_children(Chapter& c, NodeId node) {
  std::optional<NodeId> kept;
  walk_chain(c, c.nodes[node].first_child, [&](NodeId id) -> std::optional<NodeId> {
    const ir::Node& child = c.nodes[id];
    auto next = child.next_sibling;
    // Children are handled before parents, so a Container whose only child is an empty Container
    // becomes empty in time for its own parent to drop it.
    bool empty = is_removable_when_empty(child.role) && !child.first_child && child.text_len == 0 &&
                 !c.semantics.ids.contains(id) && !c.semantics.srcs.contains(id);
    if (empty) {
      unlink(c, node, kept, next);
    } else {
      kept = id;
    }
    return next;
  });
}

}  // namespace

void strip_whitespace_text(Chapter& chapter, NodeId node) {
  walk_post_order(chapter, node, [&](NodeId id) { strip_children(chapter, id); });
}

bool unwrap_redundant(Chapter& chapter, NodeId node) {
  bool changed = false;
  // The call stands left of the `||`: the other way round, the first change would short-circuit
  // the work on the rest of the tree.
  walk_post_order(chapter, node, [&](NodeId id) { changed = unwrap_children(chapter, id) || changed; });
  return changed;
}

void merge_text_runs(Chapter& chapter, NodeId node) {
  walk_post_order(chapter, node, [&](NodeId id) { merge_text_children(chapter, id); });
}

void merge_adjacent_lists(Chapter& chapter, NodeId node) {
  walk_post_order(chapter, node, [&](NodeId id) { merge_list_children(chapter, id); });
}

void wrap_mixed_inline(Chapter& chapter, NodeId node) {
  walk_post_order(chapter, node, [&](NodeId id) { wrap_children(chapter, id); });
}

void remove_empty(Chapter& chapter, NodeId node) {
  walk_post_order(chapter, node, [&](NodeId id) { remove_empty_children(chapter, id); });
}

void optimize(Chapter& chapter) {
  if (chapter.nodes.empty()) return;
  strip_whitespace_text(chapter, 0);
  for (int call = 0; call < kMaxUnwrapCalls; ++call) {
    if (!unwrap_redundant(chapter, 0)) break;
  }
  merge_text_runs(chapter, 0);
  merge_adjacent_lists(chapter, 0);
  wrap_mixed_inline(chapter, 0);
  remove_empty(chapter, 0);
}

}  // namespace pellix::compiler::optimizer
