#pragma once
// A whole file read into memory for the life of the object. Index files
// are read rather than mapped: on virtual machines with shadow paging,
// the first touch of each page of a fresh file mapping costs far more than
// one read call copying the same bytes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/result.hpp"

namespace vector::hnsw {

class FileBytes {
 public:
  static core::Result<FileBytes> read(const std::filesystem::path& path);

  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  FileBytes(std::unique_ptr<uint8_t[]> d, size_t n) : data_(std::move(d)), size_(n) {}
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace vector::hnsw
