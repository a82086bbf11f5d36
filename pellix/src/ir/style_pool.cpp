/*
 * Gives each distinct style one dense id: intern looks for an equal style first, and only a miss
 * takes the vector's next index and enters the style in both vector and map, which must stay in
 * step.
 */
#include "ir/style_pool.hpp"

namespace pellix::ir {

StylePool::StylePool() {
  styles_.push_back(ComputedStyle::default_style());
  lookup_.emplace(ComputedStyle::default_style(), 0);
}

StyleId StylePool::intern(ComputedStyle style) {
  if (!lookup_.empty()) {
    auto it = lookup_.find(style);
    if (it != lookup_.end()) return it->second;
  }
  auto id = static_cast<StyleId>(styles_.size());
  insert_new(style, id);
  styles_.push_back(std::move(style));
  return id;
}

std::optional<StyleId> StylePool::insert_new(ComputedStyle style, StyleId id) {
  auto [it, inserted] = lookup_.try_emplace(std::move(style), id);
  if (inserted) return std::nullopt;
  auto prev = it->second;
  it->second = id;
  return prev;
}

}  // namespace pellix::ir
