#pragma once
// A run of bytes as the library hands them out (a chapter's source, an asset).
#include <cstdint>
#include <vector>

namespace pellix {
using Bytes = std::vector<std::uint8_t>;
}
