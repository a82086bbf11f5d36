#pragma once
// Reading a book's ZIP archive in place: one pass over the central directory
// at open, then one positional read (and a raw inflate) per entry read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/byte_source.hpp"
#include "pellix/error.hpp"

namespace pellix::import::epub {

struct EntryLocation {
  std::uint64_t data_offset = 0;
  std::uint64_t compressed_length = 0;
  std::uint16_t compression = 0;  // 0 stored, 8 deflate, 255 other
  std::uint64_t uncompressed_length = 0;  // as declared; bounds inflation
};

using EntryMap = std::unordered_map<std::string, EntryLocation>;

struct ArchiveIndex {
  EntryMap entries;
  std::vector<std::filesystem::path> assets;  // every usable entry name, archive order
};

// Limits on what an archive may ask of the reader.
inline constexpr std::uint64_t kMaxEntries = 200'000;
inline constexpr std::uint64_t kMaxCentralDirectory = 64ull << 20;
// Inflated bytes of any one entry: more than any chapter, stylesheet or
// image of a real book.
inline constexpr std::uint64_t kMaxEntrySize = 64ull << 20;
inline constexpr std::uint64_t kInflateSlack = 1ull << 20;      // beyond the declared size

// Entry names that could escape a folder if taken as paths (absolute, a ".."
// segment, a NUL or a drive letter) are left out of the index.
bool safe_entry_name(std::string_view name);

Result<ArchiveIndex> index_archive(const io::ByteSource& source);
Result<std::vector<std::uint8_t>> read_entry(const io::ByteSource& source, const EntryMap& entries,
                                             const std::string& name);
// As read_entry, with a tighter cap on the inflated size.
Result<std::vector<std::uint8_t>> read_entry_capped(const io::ByteSource& source, const EntryMap& entries,
                                                    const std::string& name, std::uint64_t cap);

}  // namespace pellix::import::epub
