/*
 * A cursor over bytes it does not own; each successful call moves pos_ on, so fields are taken in
 * file order. The caller keeps the buffer alive while the reader, or a view obtained from bytes,
 * is in use.
 */
#pragma once
// Bounds-checked little-endian reads over a byte span. Every read fails
// (returns false, position unchanged) instead of reading past the end.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vector::hnsw {

static_assert(std::endian::native == std::endian::little, "index files are little-endian");

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes, size_t pos = 0) : b_(bytes), pos_(pos) {}

  size_t pos() const { return pos_; }
  // Gives 0 when the starting position lies past the end, where a plain subtraction would wrap to
  // a huge size.
  size_t remaining() const { return pos_ <= b_.size() ? b_.size() - pos_ : 0; }

  template <class T>
  bool read(T& out) {
    if (remaining() < sizeof(T)) return false;
    // Copied with memcpy because a field may start at an offset not aligned for T.
    std::memcpy(&out, b_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool skip(uint64_t n) {
    if (remaining() < n) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  bool bytes(uint64_t n, std::string_view& out) {
    if (remaining() < n) return false;
    out = std::string_view(reinterpret_cast<const char*>(b_.data() + pos_), static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }
  const uint8_t* here() const { return b_.data() + pos_; }

 private:
  std::span<const uint8_t> b_;
  size_t pos_;
};

}  // namespace vector::hnsw
