/*
 * Reads files with pread, either whole into memory or piecewise at given offsets. Both classes
 * take descriptor and size from core::open_regular, and both loops carry on after partial reads
 * and interrupted calls. They differ when the file ends early: FileBytes keeps what it got, while
 * OpenFile::read_at fails.
 */
#include "vector/hnsw/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vector::hnsw {
namespace {

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

core::Result<FileBytes> FileBytes::read(const std::filesystem::path& path) {
  auto f = core::open_regular(path);
  if (!f) return core::fail(f.error());
  const auto size = static_cast<size_t>(f->info.st_size);
  // Not zero-filled: every byte kept is one the read wrote.
  auto data = std::make_unique_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(f->fd.get(), data.get() + got, size - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(errno_text());
    }
    if (n == 0) break;  // shortened since fstat: keep what is there; the loader checks lengths
    got += static_cast<size_t>(n);
  }
  // The length is got, not size, so the unwritten end of the buffer stays out of bytes() when the
  // file was shortened.
  return FileBytes(std::move(data), got);
}

core::Result<OpenFile> OpenFile::open(const std::filesystem::path& path) {
  auto f = core::open_regular(path);
  if (!f) return core::fail(f.error());
  return OpenFile(std::move(f->fd), static_cast<uint64_t>(f->info.st_size));
}

bool OpenFile::read_at(uint64_t offset, void* out, size_t n) const {
  auto* dst = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_.get(), dst + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // On a false return the start of `out` may already be overwritten.
    if (r == 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace vector::hnsw
