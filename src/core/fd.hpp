#pragma once
// An owned file descriptor, and the one way a file from outside is opened
// for reading: a regular file, opened without waiting on a FIFO in its place.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace core {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor (when one is held).
  void reset();
  // Closes the descriptor of a file that was written, answering the
  // system's text when the close fails: a write the file system deferred
  // may not have reached the file.
  Status close();
  // Gives the descriptor up without closing it, for a caller that closes it
  // itself to see the result.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct RegularFile {
  Fd fd;
  struct stat info {};
};

// Opens `path` for reading. The open does not wait (a FIFO in the file's
// place would block it until a writer came) and anything but a regular file
// is refused with "not a regular file"; reads then block as usual. Other
// failures: the system's text ("No such file or directory").
Result<RegularFile> open_regular(const std::filesystem::path& path);

// Reads from the descriptor's position to the end of the file. `expected`
// (the size measured at open) sizes the buffer; a file that changed since is
// read as it now is. The system's text on failure.
Result<std::string> read_to_end(const Fd& fd, size_t expected = 0);

}  // namespace core
