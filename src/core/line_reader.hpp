#pragma once
// Reads lines from a file descriptor through a fixed buffer. A line ends at
// "\n"; the "\n" and one "\r" before it are removed; a last line without
// "\n" is a line too. A line longer than the cap ends the reading.
#include <cstddef>
#include <string>

namespace core {

class LineReader {
 public:
  enum class Status { Line, End, TooLong, Error };

  LineReader(int fd, size_t max_line);
  // The next line into `line` (Line), or why there is none.
  Status next(std::string& line);

 private:
  static constexpr size_t kBufferSize = 8192;
  int fd_;
  size_t max_line_;
  char buf_[kBufferSize];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
};

}  // namespace core
