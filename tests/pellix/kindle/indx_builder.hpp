#pragma once
// Test writers for INDX indexes: the header record with its TAGX table, entry
// records with their IDXT offsets, and CNCX string records.
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "huffcdic_builder.hpp"

namespace pellix_test::kindle {

struct TagxSpec {
  std::uint8_t tag, values_per_entry, mask, end_flag;
};

// The table of contents' usual tag table: one control byte, one bit per tag.
inline std::vector<TagxSpec> ncx_tagx() {
  return {{1, 1, 0x01, 0}, {2, 1, 0x02, 0}, {3, 1, 0x04, 0}, {4, 1, 0x08, 0},
          {6, 2, 0x10, 0}, {21, 1, 0x20, 0}, {0, 0, 0, 1}};
}

inline void put_forward(ByteVec& b, std::uint32_t v) {
  std::uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = v & 0x7F;
    v >>= 7;
  } while (v);
  while (n-- > 0) b.push_back(static_cast<std::uint8_t>(groups[n] | (n == 0 ? 0x80 : 0)));
}

// One entry in the layout the reader decodes: label, control bytes, tag data.
inline ByteVec raw_entry(std::string_view label, const ByteVec& controls, const ByteVec& data) {
  ByteVec b;
  b.reserve(1 + label.size() + controls.size() + data.size());
  b.push_back(static_cast<std::uint8_t>(label.size()));
  b.insert(b.end(), label.begin(), label.end());
  b.insert(b.end(), controls.begin(), controls.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An entry for a one-control-byte table whose tags hold one group each:
// every given tag's bit is set and its values are written in table order.
inline ByteVec index_entry(std::string_view label, const std::map<std::uint8_t, std::vector<std::uint32_t>>& tags,
                           const std::vector<TagxSpec>& tagx = ncx_tagx()) {
  std::uint8_t control = 0;
  ByteVec data;
  for (const auto& t : tagx) {
    auto it = tags.find(t.tag);
    if (t.end_flag || it == tags.end()) continue;
    control |= t.mask;
    for (auto v : it->second) put_forward(data, v);
  }
  return raw_entry(label, ByteVec{control}, data);
}

inline ByteVec indx_base(std::size_t min_size = 192) {
  ByteVec b(min_size, 0);
  std::copy_n("INDX", 4, b.begin());
  return b;
}

inline void set32(ByteVec& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline ByteVec indx_header(const std::vector<TagxSpec>& tagx, std::uint32_t control_count, std::uint32_t entry_records,
                           std::uint32_t cncx_records) {
  ByteVec b = indx_base();
  set32(b, 24, entry_records);
  set32(b, 52, cncx_records);
  set32(b, 180, 192);
  const ByteVec tag{'T', 'A', 'G', 'X'};
  b.insert(b.end(), tag.begin(), tag.end());
  hc_put32(b, static_cast<std::uint32_t>(12 + 4 * tagx.size()));
  hc_put32(b, control_count);
  for (auto& t : tagx) b.insert(b.end(), {t.tag, t.values_per_entry, t.mask, t.end_flag});
  return b;
}

inline ByteVec indx_entries_record(const std::vector<ByteVec>& entries) {
  ByteVec b = indx_base();
  std::vector<std::uint16_t> offsets;
  for (auto& e : entries) {
    offsets.push_back(static_cast<std::uint16_t>(b.size()));
    b.insert(b.end(), e.begin(), e.end());
  }
  set32(b, 20, static_cast<std::uint32_t>(b.size()));
  set32(b, 24, static_cast<std::uint32_t>(entries.size()));
  b.insert(b.end(), {'I', 'D', 'X', 'T'});
  for (auto o : offsets) hc_put16(b, o);
  return b;
}

// A CNCX record of the given strings; `at` receives each string's offset.
inline ByteVec cncx_record(const std::vector<std::string>& strings, std::vector<std::uint32_t>* at = nullptr) {
  ByteVec b;
  for (auto& s : strings) {
    if (at) at->push_back(static_cast<std::uint32_t>(b.size()));
    put_forward(b, static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

// The records of a whole index: header, entry records, CNCX records.
inline std::vector<ByteVec> index_records(const std::vector<TagxSpec>& tagx, std::uint32_t control_count,
                                          const std::vector<std::vector<ByteVec>>& entry_records,
                                          const std::vector<ByteVec>& cncx = {}) {
  std::vector<ByteVec> out{indx_header(tagx, control_count, static_cast<std::uint32_t>(entry_records.size()),
                                       static_cast<std::uint32_t>(cncx.size()))};
  for (auto& r : entry_records) out.push_back(indx_entries_record(r));
  out.insert(out.end(), cncx.begin(), cncx.end());
  return out;
}

}  // namespace pellix_test::kindle
