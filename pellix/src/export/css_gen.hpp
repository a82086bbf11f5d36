#pragma once
// The shared stylesheet of a normalised book: one class "c{id}" per used,
// non-default style.
#include <span>
#include <string>
#include <unordered_map>

#include "ir/style_pool.hpp"

namespace pellix::export_::css_gen {

struct ClassMap {
  std::string css;
  std::unordered_map<ir::StyleId, std::string> class_names;
};

// `used` may hold duplicates; rules come in ascending id order, each once.
ClassMap generate(std::span<const ir::ComputedStyle> styles, std::span<const ir::StyleId> used);

}  // namespace pellix::export_::css_gen
