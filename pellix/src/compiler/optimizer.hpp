#pragma once
// Cleans a freshly built chapter in place: whitespace text between blocks,
// wrappers that add nothing, split text runs and lists, inline runs beside
// blocks and empty structural nodes. Passes relink nodes and never delete
// them, so every node id stays valid; the only new nodes are the containers
// that `wrap_mixed_inline` appends.
//
// Each pass works post-order from the node it is given (children first, in
// chain order, then the node's own child list) with an explicit stack, so
// deep chapters cost no native stack.
#include "ir/chapter.hpp"

namespace pellix::compiler::optimizer {

// Runs every pass on node 0, in order; nothing is done for a chapter without
// nodes.
void optimize(ir::Chapter& chapter);

// Unlinks whitespace-only Text children of whitespace parents (containers,
// lists, tables, rows, asides, notes, figures, the root, definition lists),
// except a Text with an id and a space between two pieces of inline content.
void strip_whitespace_text(ir::Chapter& chapter, ir::NodeId node);

// Replaces a Container or Inline child that has exactly one child, no
// semantics, no text and a style that adds nothing to its parent's, by that
// child. Returns whether anything changed.
bool unwrap_redundant(ir::Chapter& chapter, ir::NodeId node);

// Joins adjacent childless Text siblings with equal styles, no semantics and
// touching ranges into the first of them.
void merge_text_runs(ir::Chapter& chapter, ir::NodeId node);

// Folds a list into the list before it when both are bulleted or both
// numbered, it carries no semantics and its style equals the first's.
void merge_adjacent_lists(ir::Chapter& chapter, ir::NodeId node);

// Puts each run of inline children of a block-holding parent that also has
// block children into a new Container (StyleId 0), last run first.
void wrap_mixed_inline(ir::Chapter& chapter, ir::NodeId node);

// Unlinks childless, textless structural children without an id or a source.
void remove_empty(ir::Chapter& chapter, ir::NodeId node);

}  // namespace pellix::compiler::optimizer
