/*
 * Maps a whole file read-only into memory and unmaps it when the owning object is destroyed;
 * system errors come back as their errno text.
 */
#include "vector/hnsw/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/fd.hpp"

namespace vector::hnsw {
namespace {
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }
}  // namespace

core::Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(errno_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(errno_text());
  const auto size = static_cast<size_t>(st.st_size);
  // mmap rejects a length of zero, so an empty file becomes a null address with no bytes, which
  // the destructor skips.
  if (size == 0) return MappedFile(nullptr, 0);
  // The mapping outlives the descriptor.
  void* a = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (a == MAP_FAILED) return core::fail(errno_text());
  return MappedFile(a, size);
}

// Clears the source so that the pages are unmapped once, by the new owner.
MappedFile::MappedFile(MappedFile&& o) noexcept : addr_(o.addr_), size_(o.size_) {
  o.addr_ = nullptr;
  o.size_ = 0;
}

MappedFile::~MappedFile() {
  if (addr_ != nullptr) ::munmap(addr_, size_);
}

}  // namespace vector::hnsw
