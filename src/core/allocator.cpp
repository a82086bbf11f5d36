#include "core/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace core {

namespace {

// Blocks below this size come from the heap instead of their own mapping.
constexpr int kMmapThresholdBytes = 32 << 20;
// Free memory at the top of the heap kept for reuse, up to this much.
constexpr int kTrimThresholdBytes = 64 << 20;

}  // namespace

void configure_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

void use_main_heap_only() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace core
