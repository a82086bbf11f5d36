#pragma once
// The allocator's set-up, made once at the start of every program.

namespace core {

// Large replies (a library of thousands of books, long hit and annotation
// lists) build buffers of several megabytes. With the C library's default
// thresholds each of them is mapped on allocation and unmapped on release,
// so every call faults its pages in again, which costs most when the machine
// is busy. Raising the mapping and trimming thresholds keeps such buffers
// in the heap, to be reused by the next call. Call before any thread starts.
void configure_allocator();

}  // namespace core
