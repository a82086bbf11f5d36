/*
 * Gathers small writes in memory and hands them to the descriptor in larger blocks. write fills
 * the buffer and drain empties it; when that drain fails, failed_ is set, write takes nothing more
 * and finish reports the failure. The last, partly filled buffer reaches the file only through
 * finish, so a caller has to end with it.
 */
#include "vector/file_out.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vector {

core::Result<FileOut> FileOut::create_new(const std::filesystem::path& path) {
  core::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return core::fail(std::error_code(errno, std::generic_category()).message() + ": " + path.string());
  return FileOut(std::move(fd));
}

core::Result<FileOut> FileOut::open_append(const std::filesystem::path& path) {
  core::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return core::fail(std::error_code(errno, std::generic_category()).message());
  return FileOut(std::move(fd));
}

FileOut::FileOut(FileOut&& o) noexcept : fd_(std::move(o.fd_)), failed_(o.failed_), used_(o.used_) {
  std::memcpy(buf_, o.buf_, used_);
}

bool FileOut::drain() {
  size_t off = 0;
  while (off < used_) {
    // The call may take fewer bytes than asked, so off advances by what it took: 5000 of 8192
    // leaves 3192 for the next round.
    ssize_t w = ::write(fd_.get(), buf_ + off, used_ - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  used_ = 0;
  return true;
}

void FileOut::write(const void* data, size_t n) {
  if (failed_) return;
  auto p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // A full buffer is drained (or the file failed) before more is taken.
    assert(used_ < sizeof(buf_));
    size_t take = std::min(n, sizeof(buf_) - used_);
    std::memcpy(buf_ + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    if (used_ == sizeof(buf_) && !drain()) {
      failed_ = true;
      return;
    }
  }
}

core::Status FileOut::finish() {
  auto text = [] { return std::error_code(errno, std::generic_category()).message(); };
  if (!fd_) return core::fail("file already closed");
  bool ok = !failed_;
  if (ok && !drain()) return core::fail(text());
  // The descriptor is closed even after an earlier failed write, and a close error is reported
  // ahead of the generic one.
  if (auto closed = fd_.close(); !closed) return core::fail(closed.error());
  if (!ok) return core::fail("unexpected error");
  return {};
}

}  // namespace vector
