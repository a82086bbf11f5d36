#pragma once
// The INDX index reader: a header record with the TAGX tag table, entry
// records whose entries are a label and tagged numbers, and CNCX records with
// the longer strings; and the typed tables built from the entries (table of
// contents, KF8 skeletons and fragments).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::mobi::index {

struct TagxEntry {
  std::uint8_t tag = 0;
  std::uint8_t values_per_entry = 0;
  std::uint8_t mask = 0;
  std::uint8_t end_flag = 0;
};

struct IndexEntry {
  std::string label;
  std::map<std::uint8_t, std::vector<std::uint32_t>> tags;
};

// CNCX strings by address: (position of the CNCX record << 16) + offset.
using CncxMap = std::unordered_map<std::uint32_t, std::string>;

struct Index {
  std::vector<IndexEntry> entries;
  CncxMap cncx;
};

struct NcxIndexEntry {
  std::string name;
  std::string label;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pos_fid;
  std::uint32_t file_position = 0;
  std::uint32_t length = 0;
  std::uint32_t level = 0xFFFFFFFF;
  std::uint32_t parent = 0xFFFFFFFF;  // -1 as a signed number: no parent
};

struct SkeletonEntry {
  std::string name;
  std::uint32_t position = 0;
  std::uint32_t fragment_count = 0;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

struct FragmentEntry {
  std::optional<std::string> selector;
  std::uint32_t insert_position = 0;
  std::uint32_t file_number = 0;
  std::uint32_t sequence = 0;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

// Reads one record by its number (the importer's read_record or read_kf8_record).
using RecordReader = std::function<Result<std::vector<std::uint8_t>>(std::uint64_t index)>;

// Reads the index whose header record is `header_record`. `encoding_label`
// ("utf-8" or "cp1252") decodes the entry labels. `record_count`, when the
// caller knows it, bounds the search for CNCX records (no record number at or
// beyond it is asked for); without it the 16-bit PalmDB limit bounds it.
Result<Index> parse_index(const RecordReader& read, std::uint64_t header_record, std::string_view encoding_label,
                          std::optional<std::uint64_t> record_count = std::nullopt);

CncxMap build_cncx(std::span<const std::vector<std::uint8_t>> records, std::string_view encoding_label);

// One entry of `length` bytes at `entry`, decoded with the tag table.
IndexEntry decode_entry(std::span<const std::uint8_t> entry, std::span<const TagxEntry> tagx, std::uint32_t control_count,
                        std::string_view encoding_label);

std::vector<NcxIndexEntry> read_ncx_entries(std::span<const IndexEntry> entries, const CncxMap& cncx);
std::vector<SkeletonEntry> read_skeletons(std::span<const IndexEntry> entries);
std::vector<FragmentEntry> read_fragments(std::span<const IndexEntry> entries, const CncxMap& cncx);

}  // namespace pellix::mobi::index
