#pragma once
// PalmDoc text compression (an LZ77 variant) of MOBI text records.
#include <cstdint>
#include <span>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::mobi::palmdoc {

// Decompresses one text record (its trailing entries already stripped).
// A literal run past the input's end or a back-reference before the output's
// start is an invalid-data error; no partial output is returned.
Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input);

// The same, appending the record's text to `out` (a book's text is built
// record by record this way, with no buffer per record). Back-references
// reach only into this record's own text; on error `out` is left as it was.
Status decompress_append(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

}  // namespace pellix::mobi::palmdoc
