#pragma once
// A ZIP archive built in memory and written to the sink when finished:
// stored or deflated entries, every entry dated 1980-01-01 00:00, a repeated
// name refused. Each entry is compressed when it is added and its bytes
// released, so the writer holds the compressed archive, not the book.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pellix/bytes.hpp"
#include "pellix/error.hpp"

struct libdeflate_compressor;

namespace pellix::export_ {

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Always succeeds; kept so that callers check the writer before use.
  Status status() const { return {}; }

  // `level` (1-9; 0 means the default, 6) is used when `deflate` is set.
  Status add(std::string_view name, std::string data, bool deflate, std::uint32_t level);
  Status add(std::string_view name, Bytes data, bool deflate, std::uint32_t level);
  // Places the entry at `position` among those added so far (clamped to
  // their count): a document that describes the others can be written once
  // they are known and still come before them in the archive.
  Status add_at(std::size_t position, std::string_view name, std::string data, bool deflate, std::uint32_t level);
  // The number of entries added so far.
  std::size_t entry_count() const { return entries_.size(); }
  // Writes the entries and the central directory into `sink`.
  Status finish(std::ostream& sink);

 private:
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const;
  };
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    bool deflated = false;
  };

  // One entry's local header and data: a heap block that shrinks in place
  // once the compressed size is known (a vector's shrink_to_fit copies, and
  // for a moment holds both).
  class Piece {
   public:
    Piece() = default;
    explicit Piece(std::size_t size);  // std::bad_alloc when there is no room
    std::uint8_t* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // Keeps the first `size` bytes and gives the rest back.
    void shrink(std::size_t size);
    void release() { *this = Piece(); }

   private:
    struct Free {
      void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
  };

  Status add_buffer(std::size_t position, std::string_view name, const std::uint8_t* data, std::size_t size,
                    bool deflate, std::uint32_t level);

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor_;
  int compressor_level_ = 0;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  // Local header and data of each entry, in order; `written_` counts their
  // bytes. Offsets are only known once the order is final, in finish().
  std::vector<Piece> pieces_;
  std::uint64_t written_ = 0;
};

}  // namespace pellix::export_
