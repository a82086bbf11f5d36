#pragma once
// Whether a wrapper's style shows in the output at all once its children
// carry their own styles.
#include "ir/style_pool.hpp"

namespace pellix::compiler::optimizer {

// True when the wrapper's style adds nothing to what its parent passes down:
// every member that children do not inherit is at its default (display
// aside: it describes the wrapper's own box, which goes with it), and every
// inherited member is at its default or equal to the parent's. The language
// is not looked at: it differs from the parent's only through a lang
// attribute, which the wrapper's semantics record. An id outside the pool
// adds something.
bool wrapper_style_adds_nothing(const ir::StylePool& pool, ir::StyleId wrapper, ir::StyleId parent);

}  // namespace pellix::compiler::optimizer
