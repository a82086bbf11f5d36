/*
 * Owns file descriptors, with -1 meaning none held, and reads regular files through them.
 * open_regular hands back the descriptor with its fstat data. read_to_end then collects the bytes
 * up to end of file.
 */
#include "core/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace core {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status Fd::close() {
  assert(fd_ >= 0 && "closing a descriptor that is not held");
  // The member is emptied before the result is known, so a failed close is never repeated on a
  // number that may be reused.
  if (::close(std::exchange(fd_, -1)) != 0) return fail(std::strerror(errno));
  return {};
}

Result<RegularFile> open_regular(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
  // refuses it.
  RegularFile f{Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), {}};
  if (!f.fd) return fail(std::strerror(errno));
  if (::fstat(f.fd.get(), &f.info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(f.info.st_mode)) return fail("not a regular file");
  const int flags = ::fcntl(f.fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(f.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return f;
}

Result<std::string> read_to_end(const Fd& fd, size_t expected) {
  std::string out(expected, '\0');
  size_t got = 0;
  for (;;) {
    // Past the expected size, read through a small buffer: a file that has
    // not grown costs one more read and no larger allocation.
    char spare[8192];
    const bool full = got == out.size();
    const ssize_t n = full ? ::read(fd.get(), spare, sizeof spare) : ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    if (full) out.append(spare, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  // Drops the unused zero bytes when the file was shorter than expected.
  out.resize(got);
  return out;
}

}  // namespace core
