#pragma once
// Parsed stylesheets: style rules with their shared selectors, declarations
// and specificity, and the matches one cascade call collects from them.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "compiler/css/declaration.hpp"
#include "compiler/css/selectors.hpp"

namespace pellix::compiler::css {

enum class Origin : std::uint8_t { UserAgent = 0, Author = 1 };

struct Rule {
  std::vector<SelectorRef> selectors;     // source order, shared by reference
  std::vector<Declaration> declarations;  // source order, Invalid ones included
  // The specificity of the first selector (all zero without selectors). The
  // cascade ranks a match by the highest specificity among the selectors
  // that matched the element.
  Specificity specificity;

  // A copy sharing the selectors and copying the declarations.
  static std::vector<Rule> clone_list(const std::vector<Rule>& rules);
};

struct Stylesheet {
  std::vector<Rule> rules;
  Origin origin = Origin::Author;

  // The style rules of a stylesheet text, in order, with origin Author (the
  // caller sets UserAgent for the built-in sheet). Rules whose selector list
  // does not parse are dropped; at-rules are skipped with their blocks.
  static Stylesheet parse(std::string_view text);
};

// One matched declaration during one cascade call; refers into the
// stylesheet list, which stays unchanged during the call.
struct CascadeMatch {
  const Declaration* declaration = nullptr;
  std::uint64_t order = 0;  // running number in collection order, from 0
  Specificity specificity;
  Origin origin = Origin::UserAgent;
};

// Orders by importance (normal first), origin (user agent first),
// specificity (smaller first), then order. Stable; keys are unique.
void sort_matches(std::vector<CascadeMatch>& matches);

}  // namespace pellix::compiler::css
