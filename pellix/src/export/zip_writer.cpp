#include "export/zip_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace pellix::export_ {

namespace {

constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kUtf8Name = 1u << 11;  // general-purpose flag: the name is UTF-8
constexpr std::uint32_t kDefaultLevel = 6;
// The classic ZIP format's limits: sizes and offsets in 32 bits, the entry
// count and name length in 16.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max() - 1;
constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kMaxName = std::numeric_limits<std::uint16_t>::max();

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_name(std::vector<std::uint8_t>& out, std::string_view name) { out.insert(out.end(), name.begin(), name.end()); }

std::uint16_t name_flags(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return kUtf8Name;
  return 0;
}

// Version needed to extract: 2.0 for deflate, 1.0 for stored data.
std::uint16_t version_needed(bool deflated) { return deflated ? 20 : 10; }

Error too_large(std::string_view what) { return Error::other("cannot write archive: " + std::string(what) + " too large"); }

Status write_bytes(std::ostream& sink, const std::uint8_t* data, std::size_t size) {
  sink.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!sink)
    return std::unexpected(Error{ErrorKind::Os, "cannot write the EPUB file", std::make_error_code(std::errc::io_error)});
  return {};
}

// Output room for deflating `size` bytes: the whole bound for small entries
// and for those whose first block hardly shrinks; otherwise what that block's
// ratio predicts, with a margin.
std::size_t expected_room(libdeflate_compressor* c, const std::uint8_t* data, std::size_t size, std::size_t bound) {
  constexpr std::size_t kSample = 64 * 1024;
  constexpr std::size_t kLargeEntry = 4 * kSample;
  if (size < kLargeEntry) return bound;
  std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, kSample));
  const std::size_t packed = libdeflate_deflate_compress(c, data, kSample, out.data(), out.size());
  if (packed == 0 || packed > kSample * 3 / 4) return bound;
  const double ratio = static_cast<double>(packed) / kSample + 0.125;
  return std::min(bound, static_cast<std::size_t>(ratio * static_cast<double>(size)) + 4096);
}

}  // namespace

void ZipWriter::CompressorDeleter::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

void ZipWriter::Piece::Free::operator()(std::uint8_t* p) const { std::free(p); }

ZipWriter::Piece::Piece(std::size_t size)
    : data_(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1)))), size_(size) {
  if (!data_) throw std::bad_alloc();
}

void ZipWriter::Piece::shrink(std::size_t size) {
  if (size >= size_) return;
  // Shrinking never moves the block in glibc; should realloc fail, the
  // larger block simply stays.
  if (auto* smaller = static_cast<std::uint8_t*>(std::realloc(data_.get(), std::max<std::size_t>(size, 1)))) {
    (void)data_.release();
    data_.reset(smaller);
  }
  size_ = size;
}

ZipWriter::ZipWriter() = default;
ZipWriter::~ZipWriter() = default;

Status ZipWriter::add(std::string_view name, std::string data, bool deflate, std::uint32_t level) {
  return add_buffer(entries_.size(), name, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), deflate,
                    level);
}

Status ZipWriter::add(std::string_view name, Bytes data, bool deflate, std::uint32_t level) {
  return add_buffer(entries_.size(), name, data.data(), data.size(), deflate, level);
}

Status ZipWriter::add_at(std::size_t position, std::string_view name, std::string data, bool deflate,
                         std::uint32_t level) {
  return add_buffer(std::min(position, entries_.size()), name, reinterpret_cast<const std::uint8_t*>(data.data()),
                    data.size(), deflate, level);
}

Status ZipWriter::add_buffer(std::size_t position, std::string_view name, const std::uint8_t* data,
                             std::size_t size, bool deflate, std::uint32_t level) {
  const std::string n(name);
  if (deflate && level > 9) return std::unexpected(Error::other("cannot set compression of " + n + ": Unsupported compression level " + std::to_string(level)));
  if (names_.count(n)) return std::unexpected(Error::other("cannot add entry " + n + ": File already exists"));
  if (n.size() > kMaxName) return std::unexpected(too_large("entry name"));
  if (entries_.size() >= kMaxEntries) return std::unexpected(too_large("entry count"));
  if (size > kMaxSize || written_ > kMaxSize) return std::unexpected(too_large("archive"));

  Entry e;
  e.name = n;
  e.deflated = deflate;
  e.size = static_cast<std::uint32_t>(size);
  e.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data, size));

  Piece piece;
  const std::size_t header = 30 + n.size();
  if (deflate) {
    const int want = static_cast<int>(level == 0 ? kDefaultLevel : level);
    if (!compressor_ || compressor_level_ != want) {
      compressor_.reset(libdeflate_alloc_compressor(want));
      compressor_level_ = want;
      if (!compressor_) return std::unexpected(Error::other("cannot add entry " + n + ": Malloc failure"));
    }
    // The worst-case bound is as large as the entry itself, and the entry is
    // alive meanwhile: a large entry is first compressed into room for the
    // ratio its first block shows, and only into the bound if that is short.
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor_.get(), size);
    std::size_t packed = 0;
    if (const std::size_t room = expected_room(compressor_.get(), data, size, bound); room < bound) {
      piece = Piece(header + room);
      packed = libdeflate_deflate_compress(compressor_.get(), data, size, piece.data() + header, room);
    }
    if (packed == 0) {
      piece.release();
      piece = Piece(header + bound);
      packed = libdeflate_deflate_compress(compressor_.get(), data, size, piece.data() + header, bound);
    }
    if (packed == 0 && size != 0) return std::unexpected(Error::other("cannot add entry " + n + ": Compression error"));
    // The room reserved beyond the compressed size is released: text
    // shrinks to a fraction of it, and the piece lives until the archive is
    // written.
    piece.shrink(header + packed);
  } else {
    piece = Piece(header + size);
    if (size) std::copy(data, data + size, piece.data() + header);
  }
  const std::size_t packed = piece.size() - header;
  if (packed > kMaxSize || written_ + piece.size() > kMaxSize) return std::unexpected(too_large("archive"));
  e.compressed_size = static_cast<std::uint32_t>(packed);

  std::vector<std::uint8_t> h;
  h.reserve(header);
  put32(h, 0x04034b50);
  put16(h, version_needed(deflate));
  put16(h, name_flags(n));
  put16(h, deflate ? kDeflated : kStored);
  put16(h, kDosTime);
  put16(h, kDosDate);
  put32(h, e.crc);
  put32(h, e.compressed_size);
  put32(h, e.size);
  put16(h, static_cast<std::uint16_t>(n.size()));
  put16(h, 0);  // no extra field
  put_name(h, n);
  std::copy(h.begin(), h.end(), piece.data());

  written_ += piece.size();
  pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(position), std::move(piece));
  names_.insert(n);
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(e));
  return {};
}

Status ZipWriter::finish(std::ostream& sink) {
  std::vector<std::uint8_t> directory;
  std::uint64_t offset = 0;  // of each entry's local header
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by: 2.0, MS-DOS attributes
    put16(directory, version_needed(e.deflated));
    put16(directory, name_flags(e.name));
    put16(directory, e.deflated ? kDeflated : kStored);
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, e.crc);
    put32(directory, e.compressed_size);
    put32(directory, e.size);
    put16(directory, static_cast<std::uint16_t>(e.name.size()));
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, static_cast<std::uint32_t>(offset));
    put_name(directory, e.name);
    offset += pieces_[i].size();
  }
  if (written_ + directory.size() > kMaxSize) return std::unexpected(too_large("archive"));
  const auto directory_size = static_cast<std::uint32_t>(directory.size());
  put32(directory, 0x06054b50);
  put16(directory, 0);  // this disk
  put16(directory, 0);  // the directory's disk
  put16(directory, static_cast<std::uint16_t>(entries_.size()));
  put16(directory, static_cast<std::uint16_t>(entries_.size()));
  put32(directory, directory_size);
  put32(directory, static_cast<std::uint32_t>(written_));
  put16(directory, 0);  // no comment

  for (auto& piece : pieces_) {
    if (auto s = write_bytes(sink, piece.data(), piece.size()); !s) return s;
    piece.release();  // released as soon as it is written
  }
  if (auto s = write_bytes(sink, directory.data(), directory.size()); !s) return s;
  sink.flush();
  if (!sink)
    return std::unexpected(Error{ErrorKind::Os, "cannot write the EPUB file", std::make_error_code(std::errc::io_error)});
  return {};
}

}  // namespace pellix::export_
