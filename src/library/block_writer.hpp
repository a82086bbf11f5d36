#pragma once
// Writes a stream of blocks to a file on a thread of its own, so that the
// caller's work on a block (digesting it, reading the next) runs while the
// block is written. The caller fills one buffer of a small ring at a time;
// a buffer comes back only after its block has been written.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace library::commands {

class BlockWriter {
 public:
  // `fd` stays the caller's; a negative one writes nothing.
  BlockWriter(int fd, size_t block_size, size_t blocks);
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;
  // Waits for the blocks already handed over.
  ~BlockWriter();

  // The next buffer to fill; waits while every buffer is still being written.
  std::span<char> acquire();
  // Hands over the first `n` bytes of the buffer last acquired. The caller
  // may still read them until its next `acquire`.
  void submit(size_t n);
  // Waits for every block handed over; the first write error, if any. After
  // an error the later blocks are dropped.
  std::optional<std::string> finish();

 private:
  void run();

  int fd_;
  size_t block_size_;
  std::vector<std::unique_ptr<char[]>> buffers_;  // not cleared: each is filled before use
  std::vector<size_t> sizes_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t submitted_ = 0;  // blocks handed over
  size_t written_ = 0;    // blocks done with (written or dropped)
  bool closing_ = false;
  std::optional<std::string> error_;
  std::thread thread_;
};

}  // namespace library::commands
