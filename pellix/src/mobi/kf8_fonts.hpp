#pragma once
// Embedded fonts of a KF8 book. A FONT record holds one font file after a
// 24-byte header (numbers big-endian):
//   0  "FONT"
//   4  the font's size once decoded
//   8  flags: 1 the data is zlib-compressed, 2 its first bytes are XOR-masked
//  12  offset of the data in the record
//  16  length of the XOR key
//  20  offset of the XOR key in the record
// The mask covers the first 1040 bytes of the stored data, the key repeated.
// Fonts sit among the image records and are referred to by the same
// "kindle:embed:" numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::mobi {

// The largest font a record may decode to.
inline constexpr std::uint64_t kMaxFontSize = std::uint64_t{16} << 20;

// Bytes of a FONT record the listing reads to learn the font's type.
inline constexpr std::uint64_t kFontSniffBytes = 4096;

// True when the record begins with "FONT".
bool is_font_record(std::span<const std::uint8_t> record);

// The font file a FONT record holds. Fails with "Invalid FONT record" when
// the header or its offsets do not fit the record, "Font data is corrupt"
// when the compressed data does not inflate, and "Font exceeds {} MiB" past
// kMaxFontSize.
Result<std::vector<std::uint8_t>> decode_font_record(std::span<const std::uint8_t> record);

// The extension of a font record's file ("ttf", "otf", "woff", "woff2"),
// read from as much of the record as is given (the first kFontSniffBytes
// are enough); none when the data is no font this reader knows.
std::optional<std::string> font_record_extension(std::span<const std::uint8_t> record_start);

// "fonts/font_{:04}.{ext}" of the record's distance from the first image.
std::string font_asset_path(std::uint64_t number, const std::string& ext);

// The number a "fonts/font_{n}.{ext}" path names; none for any other path.
std::optional<std::uint64_t> font_number(std::string_view path);

}  // namespace pellix::mobi
