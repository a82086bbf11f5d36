#include "vector/hnsw/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vector::hnsw {
namespace {
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }
}  // namespace

core::Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(errno_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto t = errno_text();
    ::close(fd);
    return core::fail(t);
  }
  const auto size = static_cast<size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return MappedFile(nullptr, 0);
  }
  void* a = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  auto t = errno_text();
  ::close(fd);
  if (a == MAP_FAILED) return core::fail(t);
  return MappedFile(a, size);
}

MappedFile::MappedFile(MappedFile&& o) noexcept : addr_(o.addr_), size_(o.size_) {
  o.addr_ = nullptr;
  o.size_ = 0;
}

MappedFile::~MappedFile() {
  if (addr_ != nullptr) ::munmap(addr_, size_);
}

}  // namespace vector::hnsw
