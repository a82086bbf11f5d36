#include "vector/hnsw/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vector::hnsw {
namespace {

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// Closes the descriptor on every path out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file for reading. The open does not wait (a FIFO in the
// file's place would block it until a writer came) and anything but a
// regular file is refused; reads then block as usual.
core::Result<struct stat> open_regular(const std::filesystem::path& path, Fd& f) {
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd < 0) return core::fail(errno_text());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return core::fail(errno_text());
  if (!S_ISREG(st.st_mode)) return core::fail("not a regular file");
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  return st;
}

}  // namespace

core::Result<FileBytes> FileBytes::read(const std::filesystem::path& path) {
  Fd f{-1};
  auto st = open_regular(path, f);
  if (!st) return core::fail(st.error());
  const auto size = static_cast<size_t>(st->st_size);
  // Not zero-filled: every byte kept is one the read wrote.
  auto data = std::make_unique_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(f.fd, data.get() + got, size - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(errno_text());
    }
    if (n == 0) break;  // shortened since fstat: keep what is there; the loader checks lengths
    got += static_cast<size_t>(n);
  }
  return FileBytes(std::move(data), got);
}

core::Result<OpenFile> OpenFile::open(const std::filesystem::path& path) {
  Fd f{-1};
  auto st = open_regular(path, f);
  if (!st) return core::fail(st.error());
  OpenFile out(f.fd, static_cast<uint64_t>(st->st_size));
  f.fd = -1;  // now owned by `out`
  return out;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenFile::read_at(uint64_t offset, void* out, size_t n) const {
  auto* dst = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, dst + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace vector::hnsw
