/*
 * Works on a sorted, duplicate-free copy of the used ids and records each class name exactly as
 * the CSS text spells it, so markup and stylesheet agree.
 */
#include "export/css_gen.hpp"

#include <algorithm>
#include <vector>

namespace pellix::export_::css_gen {

ClassMap generate(std::span<const ir::ComputedStyle> styles, std::span<const ir::StyleId> used) {
  std::vector<ir::StyleId> ids(used.begin(), used.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ClassMap out;
  for (auto id : ids) {
    // The range test must come first, as it guards the indexing. A skipped id gets no entry in
    // class_names.
    if (id >= styles.size() || styles[id].is_default()) continue;
    // Appended rather than prefixed: GCC 12 misreads the prefixing insert
    // (-Wstringop-overflow, a false alarm).
    std::string name = "c";
    name += std::to_string(id);
    out.css += '.';
    out.css += name;
    out.css += " { ";
    styles[id].to_css(out.css);
    out.css += "}\n";
    out.class_names.emplace(id, std::move(name));
  }
  return out;
}

}  // namespace pellix::export_::css_gen
