#pragma once
// The rules of an ordered stylesheet list filed by the element names their
// selectors can match, so the cascade of one element looks only at rules
// that may apply to it instead of every rule of every sheet. Built once for
// all the cascades of one chapter.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "compiler/css/selectors.hpp"
#include "compiler/css/stylesheet.hpp"

namespace pellix::compiler::css {

class RuleIndex {
 public:
  explicit RuleIndex(std::span<const Stylesheet> sheets);

  // Whether the index was built over exactly these sheets.
  bool covers(std::span<const Stylesheet> sheets) const {
    return sheets.data() == sheets_.data() && sheets.size() == sheets_.size();
  }

  // The rules, in stylesheet and rule order, of which some selector may match
  // an element with this key (see `may_match`); every other rule cannot.
  // `out` receives (sheet, rule) positions and is cleared first.
  void candidates(const SubjectKey& key, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const;

 private:
  std::span<const Stylesheet> sheets_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rules_;  // ordinal -> (sheet, rule)
  // Ordinals, ascending, of the rules with a selector naming no element or
  // this name hash, for HTML elements (lower-cased names) and for others.
  std::vector<std::uint32_t> any_name_html_, any_name_other_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_name_html_, by_name_other_;
};

}  // namespace pellix::compiler::css
