#pragma once
// The PalmDB container of MOBI and AZW3 books: a fixed header, the list of
// record start offsets, and the records laid end to end. Records are addressed
// by their zero-based position in the list; a record runs to the next record's
// offset, the last one to the end of the file.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/byte_source.hpp"
#include "pellix/error.hpp"

namespace pellix::util {

inline constexpr std::size_t kPdbFixedHeaderLen = 78;

struct PdbHeader {
  std::string name;                          // up to the first NUL, UTF-8 with U+FFFD
  std::vector<std::uint32_t> record_offsets;  // one start offset per record, in file order
  std::uint16_t num_records = 0;
  std::uint64_t header_end = kPdbFixedHeaderLen;  // 78 + 8 x num_records
};

// Reads the header from the first bytes of the file: at least the fixed 78
// bytes and as much of the record list as was read.
Result<PdbHeader> parse_pdb_header(std::span<const std::uint8_t> bytes);

// Reads the fixed header, then the whole record list, from the source.
Result<PdbHeader> read_pdb_header(const io::ByteSource& source);

// The bytes of record `index`. "Record index {} out of bounds" past the record
// list; a record whose successor starts before it is refused.
Result<std::vector<std::uint8_t>> read_record(const PdbHeader& header, std::uint64_t file_len,
                                              const io::ByteSource& source, std::uint64_t index);

// As read_record, counting `index` from the KF8 part's first record.
Result<std::vector<std::uint8_t>> read_kf8_record(const PdbHeader& header, std::uint64_t file_len,
                                                  const io::ByteSource& source, std::uint64_t kf8_start,
                                                  std::uint64_t index);

}  // namespace pellix::util
