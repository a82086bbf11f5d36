#pragma once
// The element attributes that the document model keeps, recorded in the
// chapter's semantic tables.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "compiler/dom.hpp"
#include "ir/chapter.hpp"

namespace pellix::compiler {

// Records the attributes of one element (`element_name` is its local name) for
// `node`, in attribute order; a later attribute of the same table replaces an
// earlier one, an empty value is never recorded, unknown names are ignored.
void record_semantics(ir::Semantics& semantics, ir::NodeId node, std::string_view element_name,
                      std::span<const tree_sink::Attribute> attributes);

// An unsigned 32-bit decimal number: an optional leading "+", then one or more
// digits and nothing else; none on overflow.
std::optional<std::uint32_t> parse_unsigned_attribute(std::string_view text);

// The language named by a class list: the first token that begins with
// "language-" or else "lang-" decides; its rest, when not empty.
std::optional<std::string_view> code_language_from_class(std::string_view class_list);

}  // namespace pellix::compiler
