#pragma once
// Reads lines from a file descriptor through a fixed buffer. A line ends at
// "\n"; the "\n" and one "\r" before it are removed; a last line without
// "\n" is a line too. A line longer than the cap ends the reading.
//
// Given a descriptor that becomes readable when the writer has ended (a
// pidfd), the reader does not wait for the end of the stream once the
// writer is gone: it takes what is already in the pipe, at most
// kDrainBytes more, and ends there, even when a process the writer left
// behind still holds the pipe open.
#include <cstddef>
#include <string>

namespace core {

class LineReader {
 public:
  enum class Status { Line, End, TooLong, Error };

  LineReader(int fd, size_t max_line, int writer_gone_fd = -1);
  // The next line into `line` (Line), or why there is none.
  Status next(std::string& line);

 private:
  static constexpr size_t kBufferSize = 8192;
  static constexpr size_t kDrainBytes = 1u << 20;
  // Fills the buffer; false at the end (or on an error, `error_` set).
  bool fill();

  int fd_;
  int gone_fd_;
  bool draining_ = false;
  size_t drained_ = 0;
  bool error_ = false;
  size_t max_line_;
  char buf_[kBufferSize];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
};

}  // namespace core
