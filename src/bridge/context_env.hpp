#pragma once
// The context record a tool server gets in its environment. Linux refuses
// to start a program with any one environment value over 128 KiB, so a
// record that would not fit has its reader scope's `selectionText` cut (at
// a character boundary) until it does, and the scope then says how long the
// selection was in `selectionTextLength` (in characters).
#include <cstddef>
#include <string>

#include "core/json_text.hpp"

namespace bridge {

// Room for the value, below the system's 128 KiB for "NAME=value".
inline constexpr size_t kMaxContextEnvBytes = 120u * 1024;

// The compact JSON text of `context`, trimmed as above to at most
// `max_bytes` when it can be.
std::string context_env_text(const core::json::Json& context, size_t max_bytes = kMaxContextEnvBytes);

}  // namespace bridge
