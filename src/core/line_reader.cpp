/*
 * Cuts the byte stream of a descriptor into lines. next() copies from the unread window between
 * pos_ and len_ and calls fill() when that is used up, so one line may be pieced together from
 * several reads. Once fill() has answered false, ended_ is set and later calls answer End without
 * reading again.
 */
#include "core/line_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace core {

LineReader::LineReader(int fd, size_t max_line, int writer_gone_fd)
    : fd_(fd), gone_fd_(writer_gone_fd), max_line_(max_line) {}

bool LineReader::fill() {
  for (;;) {
    if (gone_fd_ >= 0 && !draining_) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {gone_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error_ = true;
        return false;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        // The writer is gone: take what it left in the pipe, then stop.
        draining_ = true;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
      }
    }
    if (draining_ && drained_ >= kDrainBytes) return false;
    ssize_t n = ::read(fd_, buf_, kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      // With O_NONBLOCK set, an empty pipe that another process still holds open gives EAGAIN
      // instead of blocking; while draining, that is the end and not an error.
      if (draining_ && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      error_ = true;
      return false;
    }
    if (draining_) drained_ += static_cast<size_t>(n);
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return n > 0;
  }
}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  bool partial = false;  // bytes of a line without its end were taken
  for (;;) {
    // The window of unread bytes lies inside the buffer.
    assert(pos_ <= len_ && len_ <= kBufferSize);
    if (pos_ < len_) {
      const char* start = buf_ + pos_;
      const size_t avail = len_ - pos_;
      const void* nl = std::memchr(start, '\n', avail);
      const size_t take = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - start) : avail;
      // With max_line_ 5, "hello\r\n" has take 6 and passes here, and the check after the cut sees
      // 5. "hello!\n" passes here too and fails there.
      if (line.size() + take > max_line_ + 1) return Status::TooLong;  // +1: a "\r" still to be cut
      line.append(start, take);
      pos_ += take;
      partial = true;
      if (nl != nullptr) {
        ++pos_;
        // Tested on the collected line, not on the buffer, so a "\r" that ended the previous read
        // is cut too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_line_) return Status::TooLong;
        return Status::Line;
      }
    }
    if (ended_) break;
    if (!fill()) {
      pos_ = len_ = 0;
      ended_ = true;
      if (error_) return Status::Error;
    }
  }
  if (partial && !line.empty()) {
    if (line.back() == '\r') line.pop_back();
    if (line.size() > max_line_) return Status::TooLong;
    return Status::Line;
  }
  return Status::End;
}

}  // namespace core
