#pragma once
// PalmDoc text compression (an LZ77 variant) of MOBI text records.
#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"

namespace pellix::mobi::palmdoc {

// Decompresses one text record (its trailing entries already stripped).
// A literal run past the input's end or a back-reference before the output's
// start is an invalid-data error; no partial output is returned.
Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input);

}  // namespace pellix::mobi::palmdoc
