#pragma once
// A book file opened once and read by positional reads from any thread, and a
// sequential read-and-seek view over it with its own position.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::io {

class ByteSource {
 public:
  // Opens a regular file for reading and takes its length from its metadata;
  // anything else (a FIFO, a device, a folder) is refused: "not a regular file".
  static Result<ByteSource> open(const std::filesystem::path& path);
  // A source over bytes held in memory (tests and in-memory books).
  static ByteSource from_bytes(std::vector<std::uint8_t> bytes);

  std::uint64_t len() const;
  bool is_empty() const { return len() == 0; }
  // One positional read: the requested length, or fewer when the file ends first.
  Result<std::vector<std::uint8_t>> read_at(std::uint64_t offset, std::uint64_t length) const;

  struct State;

 private:
  explicit ByteSource(std::shared_ptr<const State> s) : state_(std::move(s)) {}
  std::shared_ptr<const State> state_;
};

class SourceReader {
 public:
  enum class Whence { Start, End, Current };
  explicit SourceReader(ByteSource source) : source_(std::move(source)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  Result<std::uint64_t> seek(Whence whence, std::int64_t offset);
  std::uint64_t position() const { return pos_; }

 private:
  ByteSource source_;
  std::uint64_t pos_ = 0;
};

}  // namespace pellix::io
