#pragma once
// A file written through an 8192-byte buffer. The first
// failing write is remembered; `finish` flushes and closes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace vector {

class FileOut {
 public:
  // Creates the file; fails when it exists already.
  static core::Result<FileOut> create_new(const std::filesystem::path& path);
  // Opens the file for appending, creating it when absent.
  static core::Result<FileOut> open_append(const std::filesystem::path& path);
  FileOut(FileOut&& o) noexcept;
  FileOut& operator=(FileOut&&) = delete;
  FileOut(const FileOut&) = delete;

  template <class T>
  void put(const T& v) {
    write(&v, sizeof(T));
  }
  void write(const void* data, size_t n);
  bool failed() const { return failed_; }
  // Writes out the buffer and closes; the file system's error text on failure.
  core::Status finish();

 private:
  explicit FileOut(core::Fd fd) : fd_(std::move(fd)) {}
  bool drain();
  core::Fd fd_;
  bool failed_ = false;
  size_t used_ = 0;
  unsigned char buf_[8192];
};

}  // namespace vector
