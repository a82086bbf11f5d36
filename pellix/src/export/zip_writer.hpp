#pragma once
// A ZIP archive built in memory and written to the sink when finished:
// stored or deflated entries, every entry dated 1980-01-01 00:00, a repeated
// name refused.
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>

#include "error.hpp"
#include "importer.hpp"

struct zip;
struct zip_source;

namespace pellix::export_ {

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // False when the archive could not be created (then every call fails).
  Status status() const { return ok_ ? Status{} : std::unexpected(Error::other(create_error_)); }

  // The bytes are kept until finish(); `level` is used when `deflate` is set.
  Status add(std::string_view name, std::string data, bool deflate, std::uint32_t level);
  Status add(std::string_view name, Bytes data, bool deflate, std::uint32_t level);
  // Writes the central directory and copies the archive into `sink`.
  Status finish(std::ostream& sink);

 private:
  Status add_buffer(std::string_view name, const void* data, std::size_t size, bool deflate, std::uint32_t level);

  zip_source* source_ = nullptr;
  zip* archive_ = nullptr;
  bool ok_ = false;
  std::string create_error_;
  std::deque<std::string> texts_;
  std::deque<Bytes> blobs_;
};

}  // namespace pellix::export_
