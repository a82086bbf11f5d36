#include "compiler/css/rule_index.hpp"

namespace pellix::compiler::css {
namespace {

// Appends the ordinal unless the list already ends with it (a rule with two
// selectors of the same name is filed once).
void file(std::vector<std::uint32_t>& list, std::uint32_t ordinal) {
  if (list.empty() || list.back() != ordinal) list.push_back(ordinal);
}

}  // namespace

RuleIndex::RuleIndex(std::span<const Stylesheet> sheets) : sheets_(sheets) {
  for (std::uint32_t s = 0; s < sheets.size(); ++s) {
    for (std::uint32_t r = 0; r < sheets[s].rules.size(); ++r) {
      const auto ordinal = static_cast<std::uint32_t>(rules_.size());
      rules_.emplace_back(s, r);
      for (const auto& selector : sheets[s].rules[r].selectors) {
        if (selector->subject_name_hash_lower == 0) file(any_name_html_, ordinal);
        else file(by_name_html_[selector->subject_name_hash_lower], ordinal);
        if (selector->subject_name_hash == 0) file(any_name_other_, ordinal);
        else file(by_name_other_[selector->subject_name_hash], ordinal);
      }
    }
  }
}

void RuleIndex::candidates(const SubjectKey& key, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const {
  out.clear();
  const auto& any = key.html ? any_name_html_ : any_name_other_;
  const auto& named = key.html ? by_name_html_ : by_name_other_;
  static const std::vector<std::uint32_t> kNone;
  auto it = named.find(key.name_hash);
  const std::vector<std::uint32_t>& by_name = it != named.end() ? it->second : kNone;
  // Both lists ascend: merge them, a rule in both taken once.
  std::size_t a = 0, b = 0;
  while (a < any.size() || b < by_name.size()) {
    std::uint32_t next;
    if (b == by_name.size() || (a < any.size() && any[a] < by_name[b])) {
      next = any[a++];
    } else if (a == any.size() || by_name[b] < any[a]) {
      next = by_name[b++];
    } else {
      next = any[a++];
      ++b;
    }
    out.push_back(rules_[next]);
  }
}

}  // namespace pellix::compiler::css
