#pragma once
// A whole file read into memory for the life of the object. Index files
// are read rather than mapped: on virtual machines with shadow paging,
// the first touch of each page of a fresh file mapping costs far more than
// one read call copying the same bytes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/fd.hpp"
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

// A file kept open for reads at given offsets, for callers that need only
// a few scattered parts of it. The size is taken once, at open.
class OpenFile {
 public:
  static core::Result<OpenFile> open(const std::filesystem::path& path);
  OpenFile(OpenFile&& o) noexcept = default;
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;

  uint64_t size() const { return size_; }
  // Reads exactly n bytes at `offset`; false on an error or a short read
  // (the file shrank since it was opened).
  bool read_at(uint64_t offset, void* out, size_t n) const;

 private:
  OpenFile(core::Fd fd, uint64_t n) : fd_(std::move(fd)), size_(n) {}
  core::Fd fd_;
  uint64_t size_ = 0;
};

}  // namespace vector::hnsw
