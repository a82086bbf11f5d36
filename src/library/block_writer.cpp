/*
 * Passes blocks from a caller to one writing thread through a ring of buffers. Two counters that
 * only grow, submitted_ and written_, describe the ring: their difference is the number of blocks
 * pending, and each one modulo the ring size gives a slot. The caller repeats acquire, fill and
 * submit, then calls finish to join the thread and learn of a write error.
 */
#include "library/block_writer.hpp"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace library::commands {

BlockWriter::BlockWriter(int fd, size_t block_size, size_t blocks)
    : fd_(fd), block_size_(block_size), sizes_(blocks, 0) {
  buffers_.reserve(blocks);
  for (size_t i = 0; i < blocks; ++i) buffers_.push_back(std::make_unique_for_overwrite<char[]>(block_size));
  thread_ = std::thread([this] { run(); });
}

BlockWriter::~BlockWriter() { (void)finish(); }

std::span<char> BlockWriter::acquire() {
  std::unique_lock lock(mu_);
  // With 4 buffers, submitted_ at 6 and written_ at 2 the caller waits; once written_ is 3 it gets
  // slot 6 % 4 = 2.
  cv_.wait(lock, [this] { return submitted_ - written_ < buffers_.size(); });
  return {buffers_[submitted_ % buffers_.size()].get(), block_size_};
}

void BlockWriter::submit(size_t n) {
  {
    std::lock_guard lock(mu_);
    // The block handed over is the one `acquire` gave out: not one still
    // being written, and no longer than its buffer; nothing comes after finish.
    assert(!closing_ && submitted_ - written_ < buffers_.size());
    assert(n <= block_size_);
    sizes_[submitted_ % buffers_.size()] = n;
    ++submitted_;
  }
  cv_.notify_all();
}

std::optional<std::string> BlockWriter::finish() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Read without the lock: the thread has been joined.
  return error_;
}

void BlockWriter::run() {
  while (true) {
    size_t index = 0;
    size_t n = 0;
    bool skip = false;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return written_ < submitted_ || closing_; });
      if (written_ == submitted_) return;  // closing, nothing left
      assert(written_ < submitted_);
      index = written_ % buffers_.size();
      n = sizes_[index];
      skip = fd_ < 0 || error_.has_value();
    }
    const char* p = buffers_[index].get();
    while (!skip && n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(mu_);
        error_ = std::strerror(errno);
        break;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    {
      std::lock_guard lock(mu_);
      // Dropped blocks count too, or a caller waiting in acquire after an error would never wake.
      ++written_;
    }
    cv_.notify_all();
  }
}

}  // namespace library::commands
