/*
 * Turns the head of a PalmDB file into a list of record offsets and uses it to fetch single
 * records on demand. read_pdb_header reads twice, because the length of the offset list is known
 * only from the count inside the fixed part, then leaves the checks to parse_pdb_header.
 * read_record needs that header and the file's length, since the last record has no successor to
 * mark its end; read_kf8_record shifts the index and delegates to it.
 */
#include "util/pdb.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "util/big_endian.hpp"
#include "util/text_decode.hpp"

namespace pellix::util {

namespace {

// The span must hold at least eight bytes. ASCII case is ignored, so "TEXtREAd" matches.
bool is_palmdoc_text(std::span<const std::uint8_t> type_creator) {
  static constexpr char kText[] = "textread";
  for (std::size_t i = 0; i < 8; ++i) {
    auto c = static_cast<unsigned char>(type_creator[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(kText[i])) return false;
  }
  return true;
}

}  // namespace

Result<PdbHeader> parse_pdb_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPdbFixedHeaderLen) return std::unexpected(Error::invalid_data("PDB header too short"));
  PdbHeader h;
  auto name_field = bytes.first(32);
  // A name that fills all 32 bytes has no NUL; find then returns the end and the whole field is
  // taken.
  auto nul = std::find(name_field.begin(), name_field.end(), std::uint8_t{0});
  h.name = decode_utf8_lossy(std::span(name_field.begin(), nul));

  auto type_creator = bytes.subspan(60, 8);
  if (std::memcmp(type_creator.data(), "BOOKMOBI", 8) != 0 && !is_palmdoc_text(type_creator))
    return std::unexpected(Error::invalid_data("Unknown book type: " + decode_utf8_lossy(type_creator)));

  h.num_records = be16(bytes, 76);
  // Widened to 64 bits before multiplying. With 3 records the list ends at 78 + 24 = 102.
  h.header_end = kPdbFixedHeaderLen + 8 * std::uint64_t{h.num_records};
  if (bytes.size() < h.header_end) return std::unexpected(Error::invalid_data("PDB header truncated"));
  h.record_offsets.reserve(h.num_records);
  // List entries are eight bytes apart and the offset is the first four, so record 2's is read at
  // 78 + 16 = 94.
  for (std::size_t i = 0; i < h.num_records; ++i) h.record_offsets.push_back(be32(bytes, kPdbFixedHeaderLen + 8 * i));
  return h;
}

Result<PdbHeader> read_pdb_header(const io::ByteSource& source) {
  auto fixed = source.read_at(0, kPdbFixedHeaderLen);
  if (!fixed) return std::unexpected(std::move(fixed.error()));
  // The count at byte 76 can't be read from a short file; the parser supplies the error.
  if (fixed->size() < kPdbFixedHeaderLen) return parse_pdb_header(*fixed);
  std::uint64_t want = kPdbFixedHeaderLen + 8 * std::uint64_t{be16(*fixed, 76)};
  auto all = source.read_at(0, want);  // at most 78 + 8 x 65535 bytes
  if (!all) return std::unexpected(std::move(all.error()));
  return parse_pdb_header(*all);
}

Result<std::vector<std::uint8_t>> read_record(const PdbHeader& header, std::uint64_t file_len,
                                              const io::ByteSource& source, std::uint64_t index) {
  if (index >= header.num_records || index >= header.record_offsets.size())
    return std::unexpected(Error::invalid_data("Record index " + std::to_string(index) + " out of bounds"));
  std::uint64_t start = header.record_offsets[index];
  // With offsets 100 and 250 in a 400-byte file, record 0 is bytes 100 to 249 and record 1 is 250
  // to 399.
  std::uint64_t end = index + 1 < header.record_offsets.size() ? header.record_offsets[index + 1] : file_len;
  if (end < start)
    return std::unexpected(
        Error::invalid_data("Record " + std::to_string(index) + " ends before it starts"));
  // Nothing past the file is asked for, so a hostile offset allocates nothing.
  start = std::min(start, file_len);
  // Clamping both ends keeps start <= end, so the subtraction can't wrap; a record lying wholly
  // past the file gets length zero.
  end = std::min(end, file_len);
  return source.read_at(start, end - start);
}

Result<std::vector<std::uint8_t>> read_kf8_record(const PdbHeader& header, std::uint64_t file_len,
                                                  const io::ByteSource& source, std::uint64_t kf8_start,
                                                  std::uint64_t index) {
  // Both come from the file; their sum is checked before use.
  std::uint64_t absolute = 0;
  // A wrapped sum could come out as a small index and pass the bounds check in read_record.
  if (__builtin_add_overflow(kf8_start, index, &absolute))
    return std::unexpected(Error::invalid_data("Record index " + std::to_string(kf8_start) + "+" +
                                               std::to_string(index) + " out of bounds"));
  return read_record(header, file_len, source, absolute);
}

}  // namespace pellix::util
