#pragma once
// A cheap scan of HTML markup that bounds element nesting before the tree
// builder sees it: start tags that would open an element deeper than the
// limit are dropped, together with their matching end tags, so their content
// joins the element at the limit. Text is kept.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::compiler {

inline constexpr std::size_t MAX_NESTING_DEPTH = 10'000;

// The markup with excess nesting flattened, or none when it needs no change.
std::optional<std::string> limit_nesting(std::string_view html, std::size_t max_depth = MAX_NESTING_DEPTH);

}  // namespace pellix::compiler
