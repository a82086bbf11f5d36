// Reading a stylesheet into style rules, copying rule lists, and ordering the
// matches of one cascade call.
#include "compiler/css/stylesheet.hpp"

#include <algorithm>

#include "compiler/css/tokenizer.hpp"

namespace pellix::compiler::css {

std::vector<Rule> Rule::clone_list(const std::vector<Rule>& rules) {
  // Copying a Rule shares its selector references and copies its declarations.
  return rules;
}

Stylesheet Stylesheet::parse(std::string_view text) {
  Stylesheet sheet;
  TokenList tokens = tokenize(text);
  TokenStream in(tokens);
  while (const Token* first = in.next()) {
    if (first->kind == TokenKind::Cdo || first->kind == TokenKind::Cdc) continue;
    if (first->kind == TokenKind::AtKeyword) {
      // An at-rule ends at its ";" or with its block (stepped over whole).
      while (const Token* t = in.next()) {
        if (t->kind == TokenKind::Semicolon || t->kind == TokenKind::OpenCurly) break;
      }
      continue;
    }
    // A style rule: the prelude runs to the next top-level "{".
    const Token* open = first;
    while (open && open->kind != TokenKind::OpenCurly) open = in.next();
    if (!open) break;  // a prelude without a block is dropped
    std::string_view prelude = text.substr(first->begin, open->begin - first->begin);
    auto selectors = parse_selector_list(prelude);
    if (!selectors) continue;
    Rule rule;
    parse_rule_body(in.nested_block(*open), rule.declarations);
    if (!selectors->empty()) rule.specificity = selectors->front()->specificity;
    rule.selectors = std::move(*selectors);
    sheet.rules.push_back(std::move(rule));
  }
  return sheet;
}

namespace {

bool match_before(const CascadeMatch& a, const CascadeMatch& b) {
  if (a.declaration->important != b.declaration->important) return !a.declaration->important;
  if (a.origin != b.origin) return a.origin < b.origin;
  if (a.specificity != b.specificity) return a.specificity < b.specificity;
  return a.order < b.order;
}

constexpr std::size_t INSERTION_SORT_LIMIT = 20;

}  // namespace

void sort_matches(std::vector<CascadeMatch>& matches) {
  if (matches.size() < 2) return;
  if (matches.size() <= INSERTION_SORT_LIMIT) {
    for (std::size_t i = 1; i < matches.size(); ++i) {
      CascadeMatch m = matches[i];
      std::size_t j = i;
      while (j > 0 && match_before(m, matches[j - 1])) {
        matches[j] = matches[j - 1];
        --j;
      }
      matches[j] = m;
    }
    return;
  }
  std::stable_sort(matches.begin(), matches.end(), match_before);
}

}  // namespace pellix::compiler::css
