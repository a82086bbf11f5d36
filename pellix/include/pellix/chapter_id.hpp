#pragma once
// A chapter's place in a book's reading order, as every reader numbers it.
#include <cstdint>

namespace pellix {
using ChapterId = std::uint32_t;
}
