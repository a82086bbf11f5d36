#include "core/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace core {

LineReader::LineReader(int fd, size_t max_line) : fd_(fd), max_line_(max_line) {}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  bool partial = false;  // bytes of a line without its end were taken
  for (;;) {
    if (pos_ < len_) {
      const char* start = buf_ + pos_;
      const size_t avail = len_ - pos_;
      const void* nl = std::memchr(start, '\n', avail);
      const size_t take = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - start) : avail;
      if (line.size() + take > max_line_ + 1) return Status::TooLong;  // +1: a "\r" still to be cut
      line.append(start, take);
      pos_ += take;
      partial = true;
      if (nl != nullptr) {
        ++pos_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_line_) return Status::TooLong;
        return Status::Line;
      }
    }
    if (ended_) break;
    ssize_t n = ::read(fd_, buf_, kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    if (n == 0) ended_ = true;
  }
  if (partial && !line.empty()) {
    if (line.back() == '\r') line.pop_back();
    if (line.size() > max_line_) return Status::TooLong;
    return Status::Line;
  }
  return Status::End;
}

}  // namespace core
