#pragma once
// Recognises JSON text that is already in the form the back end writes:
// compact, object members in strictly ascending byte order of their names,
// strings escaped only where JSON requires, numbers as the writer formats
// them. Such text can be handed on verbatim instead of being parsed and
// written again; anything else (including invalid JSON) answers false.
#include <string_view>

#include "core/json_text.hpp"

namespace core::json {

// True when `compact(parse(text))` would give `text` back unchanged; an
// object member name holding an escape always answers false (the caller
// then parses and writes the text again).
// Iterative: deep nesting costs no stack; nesting deeper than `max_depth`
// answers false.
bool is_canonical(std::string_view text, int max_depth = kMaxDepth);

}  // namespace core::json
