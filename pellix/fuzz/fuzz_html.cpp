// libFuzzer target: see pellix::fuzz::html in fuzz_entries.hpp.
#include "fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pellix::fuzz::html({data, size});
  return 0;
}
