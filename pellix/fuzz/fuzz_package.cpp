// libFuzzer target: see pellix::fuzz::package in fuzz_entries.hpp.
#include "fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pellix::fuzz::package({data, size});
  return 0;
}
