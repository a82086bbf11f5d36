#pragma once
// Record 0 of a MOBI or AZW3 book (and the first record of a combined file's
// KF8 part): the PalmDoc header, the MOBI header and the EXTH metadata block,
// and where a file's KF8 part starts. Short headers are tolerated: a field
// that lies beyond the end of record 0 keeps its default.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::mobi::headers {

// An index field holding this value names no index.
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;

enum class Compression { None, PalmDoc, HuffCdic, Unknown };
enum class TextEncoding { Cp1252, Utf8, Unknown };

struct MobiHeader {
  std::string full_name;
  TextEncoding text_encoding = TextEncoding::Cp1252;
  std::uint32_t encoding_code = 0;
  Compression compression = Compression::Unknown;
  std::uint16_t compression_code = 0;
  std::uint32_t mobi_type = 0;
  std::uint32_t version = 1;  // 8 marks a KF8 header
  std::uint32_t first_image_index = kNoIndex;
  std::uint32_t locale = 0;
  std::uint32_t exth_flags = 0;
  std::uint32_t huff_record_offset = kNoIndex;
  std::uint32_t huff_record_count = 0;
  std::uint32_t skeleton_index = kNoIndex;
  std::uint32_t fragment_index = kNoIndex;
  std::uint32_t datp_index = kNoIndex;
  std::uint32_t fdst_index = kNoIndex;
  std::uint32_t fdst_count = 0;
  std::uint32_t ncx_index = kNoIndex;
  std::uint32_t header_length = 0;
  std::uint16_t text_record_count = 0;
  std::uint16_t text_record_size = 0;
  std::uint16_t encryption = 0;  // 0: not encrypted
  std::uint16_t extra_data_flags = 0;
};

struct ExthHeader {
  std::vector<std::string> authors;   // 100, in file order
  std::vector<std::string> subjects;  // 105, split at ";"
  std::optional<std::string> updated_title;  // 503
  std::optional<std::string> publisher;      // 101
  std::optional<std::string> description;    // 103
  std::optional<std::string> isbn;           // 104
  std::optional<std::string> asin;           // 113
  std::optional<std::string> source;         // 112
  std::optional<std::string> published;      // 106
  std::optional<std::string> rights;         // 109
  std::optional<std::string> language;       // 524
  std::optional<std::uint32_t> cover_offset;      // 201
  std::optional<std::uint32_t> thumbnail_offset;  // 202
  std::optional<std::uint32_t> kf8_boundary;      // 121
};

// "MOBI header too short" for a record 0 under 16 bytes or of 17 to 31 bytes.
Result<MobiHeader> parse_mobi_header(std::span<const std::uint8_t> record0);

// Parses an EXTH block (from its "EXTH" identifier to the end of record 0).
// A malformed record ends the walk, keeping what was read before it.
Result<ExthHeader> parse_exth(std::span<const std::uint8_t> block, TextEncoding encoding);

// EXTH texts are UTF-8 whatever the book's encoding; bad sequences become U+FFFD.
std::string decode_exth_string(TextEncoding encoding, std::span<const std::uint8_t> bytes);

// Where a file's KF8 part begins.
struct Kf8Start {
  enum class Kind { WholeFile, AtRecord, None };
  Kind kind = Kind::None;
  std::uint32_t record = 0;  // the KF8 part's first record (0 for WholeFile)
};

using RecordReader = std::function<Result<std::vector<std::uint8_t>>(std::uint64_t index)>;

// A version 8 header makes the whole file KF8; otherwise an EXTH boundary B
// whose record B - 1 is a "BOUNDARY" record puts the KF8 part at record B.
Result<Kf8Start> find_kf8_start(std::uint32_t version, const std::optional<ExthHeader>& exth,
                                std::uint64_t record_count, const RecordReader& read_record);

}  // namespace pellix::mobi::headers

namespace pellix::mobi::parser {

// The EXTH block of record 0 when the header flags one; a block that does not
// parse gives none.
std::optional<headers::ExthHeader> read_exth(std::span<const std::uint8_t> record0,
                                             const headers::MobiHeader& header);

}  // namespace pellix::mobi::parser
