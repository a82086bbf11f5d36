/*
 * Runs the whole input through the PalmDoc decompressor and discards the result.
 */
#include "mobi/palmdoc.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

void mobi_palmdoc(Input data) { (void)mobi::palmdoc::decompress(data); }

}  // namespace pellix::fuzz
