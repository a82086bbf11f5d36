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

// For a program that runs one command and ends: every thread allocates from
// the main heap. A worker thread's own heap is extended page by page, one
// system call and fault each, which made a large reply cost hundreds of
// calls; the main heap grows in larger steps. Call before any thread starts.
void use_main_heap_only();

}  // namespace core
