#pragma once
// Which document-model role an HTML element becomes, by its local name.
#include <cstdint>
#include <string_view>

#include "ir/chapter.hpp"

namespace pellix::compiler {

struct ElementRole {
  ir::Role role = ir::Role::Container;
  std::uint8_t level = 0;  // 1 to 6 for h1 to h6, else 0
};

// The role of an element, compared byte for byte with the local name as the
// parser delivers it; any name not listed becomes Container.
ElementRole element_role(std::string_view local_name);

}  // namespace pellix::compiler
