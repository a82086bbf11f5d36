#pragma once
// Interned styles: every distinct style stored once, named by a dense id in
// order of first interning; id 0 is the default style.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ir/style.hpp"

namespace pellix::ir {

using StyleId = std::uint32_t;

class StylePool {
 public:
  StylePool();

  // The id of an equal style already in the pool, else a new id.
  StyleId intern(ComputedStyle style);
  // Puts (style, id) into the lookup; when an equal key is present its id is
  // replaced and the previous id returned.
  std::optional<StyleId> insert_new(ComputedStyle style, StyleId id);

  std::size_t size() const { return styles_.size(); }
  const ComputedStyle& operator[](StyleId id) const { return styles_[id]; }
  // The style of `id`, or nullptr when the id is outside the pool.
  const ComputedStyle* get(StyleId id) const { return id < styles_.size() ? &styles_[id] : nullptr; }
  const std::vector<ComputedStyle>& styles() const { return styles_; }

 private:
  std::vector<ComputedStyle> styles_;
  std::unordered_map<ComputedStyle, StyleId, ComputedStyleHash> lookup_;
};

}  // namespace pellix::ir
