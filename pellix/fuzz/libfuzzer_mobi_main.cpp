// libFuzzer's entry for one Kindle-reader fuzz target; the build names the
// entry function with ZINTH_FUZZ_ENTRY.
#include "mobi_fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pellix::fuzz::ZINTH_FUZZ_ENTRY(pellix::fuzz::Input(data, size));
  return 0;
}
