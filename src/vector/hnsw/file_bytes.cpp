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

}  // namespace

core::Result<FileBytes> FileBytes::read(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return core::fail(errno_text());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return core::fail(errno_text());
  const auto size = static_cast<size_t>(st.st_size);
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

}  // namespace vector::hnsw
