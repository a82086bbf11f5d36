#pragma once
// A cheap scan of HTML markup ahead of the tree builder. It follows the
// tokenizer (tags, comments, raw-text elements) and a simplified stack of open
// elements (implied end tags, scope boundaries, foreign content), and:
// - bounds nesting: start tags that would open an element deeper than the
//   limit are dropped together with their matching end tags, so their content
//   joins the element at the limit; text is kept;
// - optionally renames noscript elements to a raw-text element of the tree
//   builder, so that their content is read as text, as with scripting enabled;
// - writes CDATA sections inside SVG or MathML as the same text, escaped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::compiler {

// The tree builder's work grows with the square of the nesting depth (its
// scope checks walk the stack of open elements), and so does matching
// descendant selectors; real chapters stay far below this bound.
inline constexpr std::size_t MAX_NESTING_DEPTH = 1'000;

struct PreparedMarkup {
  std::optional<std::string> text;           // the rewritten markup; none when unchanged
  std::vector<std::uint32_t> noscript_starts;  // offsets (in the markup handed on) of renamed noscript start tags
};

PreparedMarkup prepare_markup(std::string_view html, std::size_t max_depth, bool rename_noscript);

// The markup with excess nesting flattened, or none when it needs no change.
std::optional<std::string> limit_nesting(std::string_view html, std::size_t max_depth = MAX_NESTING_DEPTH);

}  // namespace pellix::compiler
