// libFuzzer target: see pellix::fuzz::css in fuzz_entries.hpp.
#include "fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pellix::fuzz::css({data, size});
  return 0;
}
