#pragma once
// A whole file mapped read-only for the life of the object.
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.hpp"

namespace vector::hnsw {

class MappedFile {
 public:
  static core::Result<MappedFile> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(addr_), size_}; }

 private:
  MappedFile(void* a, size_t n) : addr_(a), size_(n) {}
  void* addr_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vector::hnsw
