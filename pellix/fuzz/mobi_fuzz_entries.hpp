#pragma once
// The fuzz entry points of the Kindle-format readers. Each takes one input of
// arbitrary bytes and runs one reader over it; none may crash, hang or read
// outside its buffers whatever the bytes are. libFuzzer drives them through
// libfuzzer_mobi_main.cpp; the test suite replays seeds and mutations of its
// own through the same functions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellix::fuzz {

using Input = std::span<const std::uint8_t>;

// Several records in one input: each a 16-bit big-endian length, then that
// many bytes (fewer when the input ends first).
inline std::vector<Input> split_records(Input data) {
  std::vector<Input> out;
  std::size_t at = 0;
  while (at + 2 <= data.size()) {
    const std::size_t len = (std::size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    const std::size_t n = len < data.size() - at ? len : data.size() - at;
    out.push_back(data.subspan(at, n));
    at += n;
  }
  return out;
}

inline std::vector<std::uint8_t> pack_records(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> out;
  for (const auto& r : records) {
    const std::size_t n = r.size() < 0xFFFF ? r.size() : 0xFFFF;
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

// A whole PalmDB file: header, then every record read back.
void mobi_pdb(Input data);
// Record 0: MOBI header, EXTH block.
void mobi_header(Input data);
// One PalmDoc-compressed record.
void mobi_palmdoc(Input data);
// Packed records: HUFF, CDIC records..., and last the text record.
void mobi_huffcdic(Input data);
// Two bytes of flags, then a text record.
void mobi_trailing(Input data);
// Packed records: INDX header, entry and CNCX records; the typed tables and
// both table-of-contents rules are built from what parses.
void mobi_indx(Input data);
// A whole AZW3 file through its importer.
void mobi_azw3(Input data);
// A whole MOBI6 file through its importer.
void mobi_mobi6(Input data);
// A whole KFX file through its importer, chapters converted.
void mobi_kfx(Input data);

}  // namespace pellix::fuzz
