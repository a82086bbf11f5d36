#pragma once
// Conversion of a parsed chapter (DOM arena) into a document-model chapter:
// one node per shown element below `body`, one Text node per kept text, each
// element's computed style interned, known attributes recorded as semantics.
#include <span>

#include "compiler/css/cascade.hpp"
#include "compiler/css/stylesheet.hpp"
#include "compiler/dom.hpp"
#include "ir/chapter.hpp"
#include "ir/style.hpp"

namespace pellix::compiler {

// The state of one conversion.
struct DomConverter {
  ir::Chapter chapter;
  const tree_sink::Dom& dom;
  std::span<const css::Stylesheet> stylesheets;  // the user-agent sheet first, then the author sheets
  css::CascadeContext cascade_context{dom, stylesheets};  // shared by every cascade of the conversion
};

// Converts the tree below the first `body` element (the document node when
// there is none). Never fails. The result is not optimised yet.
ir::Chapter dom_to_ir(const tree_sink::Dom& dom, std::span<const css::Stylesheet> stylesheets);

// Converts every child of `dom_node`, with their subtrees, appending to the
// converter's chapter below `ir_parent`; `parent_style` is the computed style
// the children inherit from. Walks with an explicit stack.
void dom_to_ir_node(DomConverter& converter, tree_sink::NodeId dom_node, ir::NodeId ir_parent,
                    const ir::ComputedStyle& parent_style);

}  // namespace pellix::compiler
