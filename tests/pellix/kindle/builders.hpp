#pragma once
// Writes MOBI-family files byte by byte for the Kindle readers' tests: PalmDB
// containers, record 0 with its MOBI header and EXTH block, text records with
// trailing entries, a PalmDoc compressor of our own, and whole MOBI6 books made
// from those pieces. Tests patch the results to make the hostile shapes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix_test::kindle {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline void put_be16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

inline void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

inline void append_be32(Bytes& b, std::uint32_t v) { put_be32(b, b.size(), v); }

inline void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

// ---- PalmDoc ---------------------------------------------------------------

// How the compressor looks for a back-reference: the last position with the
// same three-byte hash only (fast, short matches), or every earlier position
// in the window with that hash, keeping the longest match (as the books'
// own compressors do: fewer, longer back-references).
enum class MatchSearch { kLastOnly, kLongest };

// Our own PalmDoc compressor: greedy back-references (3 to 10 bytes, up to
// 2047 back) found through a hash of three bytes, space pairs, single
// literals for 0x00 and 0x09-0x7F, literal runs of up to 8 for the rest.
inline Bytes palmdoc_compress(std::span<const std::uint8_t> in, MatchSearch search = MatchSearch::kLastOnly) {
  Bytes out;
  out.reserve(in.size());
  Bytes run;  // pending bytes that need a literal run
  auto flush_run = [&] {
    for (std::size_t k = 0; k < run.size(); k += 8) {
      std::size_t n = std::min<std::size_t>(8, run.size() - k);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), run.begin() + static_cast<std::ptrdiff_t>(k),
                 run.begin() + static_cast<std::ptrdiff_t>(k + n));
    }
    run.clear();
  };
  constexpr std::size_t kHashSize = 1 << 12;
  std::array<std::int64_t, kHashSize> last{};
  last.fill(-1);
  auto hash = [&](std::size_t i) {
    return ((in[i] * 2654435761u) ^ (in[i + 1] * 40503u) ^ (in[i + 2] * 977u)) & (kHashSize - 1);
  };
  // For kLongest: each position's previous position with the same hash.
  std::vector<std::int64_t> prev(search == MatchSearch::kLongest ? in.size() : 0, -1);
  auto remember = [&](std::size_t at) {
    auto h = hash(at);
    if (!prev.empty()) prev[at] = last[h];
    last[h] = static_cast<std::int64_t>(at);
  };
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t best_len = 0, best_dist = 0;
    if (i + 3 <= in.size()) {
      std::int64_t cand = last[hash(i)];
      remember(i);
      for (; cand >= 0 && i - static_cast<std::size_t>(cand) <= 2047 && best_len < 10;
           cand = prev.empty() ? -1 : prev[static_cast<std::size_t>(cand)]) {
        std::size_t c = static_cast<std::size_t>(cand), len = 0;
        while (len < 10 && i + len < in.size() && in[c + len] == in[i + len]) ++len;
        if (len >= 3 && len > best_len) best_len = len, best_dist = i - c;
      }
    }
    if (best_len >= 3) {
      flush_run();
      out.push_back(static_cast<std::uint8_t>(0x80 | (best_dist >> 5)));
      out.push_back(static_cast<std::uint8_t>(((best_dist & 0x1F) << 3) | (best_len - 3)));
      for (std::size_t k = 1; k < best_len && i + k + 3 <= in.size(); ++k) remember(i + k);
      i += best_len;
      continue;
    }
    std::uint8_t b = in[i];
    if (b == ' ' && i + 1 < in.size() && in[i + 1] >= 0x40 && in[i + 1] <= 0x7F) {
      flush_run();
      out.push_back(static_cast<std::uint8_t>(in[i + 1] | 0x80));  // 0xC0-0xFF: a space and the byte
      i += 2;
      continue;
    }
    if (b == 0 || (b >= 0x09 && b <= 0x7F)) {
      flush_run();
      out.push_back(b);
    } else {
      run.push_back(b);
    }
    ++i;
  }
  flush_run();
  return out;
}

inline Bytes palmdoc_compress(std::string_view s, MatchSearch search = MatchSearch::kLastOnly) {
  return palmdoc_compress(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), search);
}

// ---- trailing entries -------------------------------------------------------

// A size written backward: most significant group first, the first byte with
// its top bit set, the last byte holding the lowest 7 bits.
inline Bytes backward_number(std::uint32_t v) {
  Bytes groups;
  do {
    groups.insert(groups.begin(), static_cast<std::uint8_t>(v & 0x7F));
    v >>= 7;
  } while (v != 0);
  groups.front() |= 0x80;
  return groups;
}

// One trailing entry: the payload followed by the entry's whole size.
inline Bytes trailing_entry(const Bytes& payload) {
  std::uint32_t size = static_cast<std::uint32_t>(payload.size()) + 1;
  while (backward_number(size).size() + payload.size() != size) ++size;
  Bytes e = payload;
  append(e, backward_number(size));
  return e;
}

// ---- PalmDB container -------------------------------------------------------

struct PdbSpec {
  std::string name = "Test_Book";
  std::string type_creator = "BOOKMOBI";
  std::vector<Bytes> records;
};

// Header, record list, two bytes of gap, then the records end to end.
inline Bytes build_pdb(const PdbSpec& spec) {
  Bytes out(78, 0);
  std::memcpy(out.data(), spec.name.data(), std::min<std::size_t>(spec.name.size(), 32));
  std::memcpy(out.data() + 60, spec.type_creator.data(), std::min<std::size_t>(spec.type_creator.size(), 8));
  put_be16(out, 76, static_cast<std::uint16_t>(spec.records.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(78 + 8 * spec.records.size() + 2);
  for (std::size_t i = 0; i < spec.records.size(); ++i) {
    append_be32(out, offset);
    append_be32(out, static_cast<std::uint32_t>(2 * i));  // attributes 0, unique id
    offset += static_cast<std::uint32_t>(spec.records[i].size());
  }
  out.push_back(0);
  out.push_back(0);
  for (const auto& r : spec.records) append(out, r);
  return out;
}

// ---- record 0: MOBI header and EXTH ----------------------------------------

struct ExthRecord {
  std::uint32_t type = 0;
  Bytes data;
};

inline ExthRecord exth_text(std::uint32_t type, std::string_view text) { return {type, bytes_of(text)}; }
inline ExthRecord exth_u32(std::uint32_t type, std::uint32_t v) {
  Bytes b;
  append_be32(b, v);
  return {type, b};
}

// "EXTH", block length, record count, the records, padded to 4 bytes.
inline Bytes build_exth(const std::vector<ExthRecord>& records) {
  Bytes body;
  for (const auto& r : records) {
    append_be32(body, r.type);
    append_be32(body, static_cast<std::uint32_t>(r.data.size() + 8));
    append(body, r.data);
  }
  Bytes out = bytes_of("EXTH");
  append_be32(out, static_cast<std::uint32_t>(12 + body.size()));
  append_be32(out, static_cast<std::uint32_t>(records.size()));
  append(out, body);
  while (out.size() % 4) out.push_back(0);
  return out;
}

struct MobiHeaderSpec {
  std::uint16_t compression = 2;
  std::uint32_t text_length = 0;
  std::uint16_t text_record_count = 0;
  std::uint16_t text_record_size = 4096;
  std::uint16_t encryption = 0;
  std::uint32_t header_length = 248;  // MOBI header from offset 16; 248 holds every field read
  std::uint32_t mobi_type = 2;
  std::uint32_t encoding = 65001;
  std::string full_name = "Test Book";
  std::uint32_t locale = 9;
  std::uint32_t version = 6;
  std::uint32_t first_image_index = 0xFFFFFFFF;
  std::uint32_t huff_record_offset = 0xFFFFFFFF;
  std::uint32_t huff_record_count = 0;
  std::uint32_t fdst_index = 0xFFFFFFFF;
  std::uint32_t fdst_count = 0;
  std::uint32_t extra_flags_word = 0;  // the 32-bit word at 240; its low half is extra_data_flags
  std::uint32_t ncx_index = 0xFFFFFFFF;
  std::uint32_t fragment_index = 0xFFFFFFFF;
  std::uint32_t skeleton_index = 0xFFFFFFFF;
  std::uint32_t datp_index = 0xFFFFFFFF;
  std::optional<std::vector<ExthRecord>> exth{};  // sets exth flag 0x40 when present
};

// Record 0: PalmDoc header, MOBI header, EXTH block, the full name, padding.
inline Bytes build_record0(const MobiHeaderSpec& s) {
  Bytes r(16 + s.header_length, 0);
  put_be16(r, 0, s.compression);
  put_be32(r, 4, s.text_length);
  put_be16(r, 8, s.text_record_count);
  put_be16(r, 10, s.text_record_size);
  put_be16(r, 12, s.encryption);
  std::memcpy(r.data() + 16, "MOBI", 4);
  put_be32(r, 20, s.header_length);
  put_be32(r, 24, s.mobi_type);
  put_be32(r, 28, s.encoding);
  put_be32(r, 92, s.locale);
  put_be32(r, 104, s.version);
  put_be32(r, 108, s.first_image_index);
  put_be32(r, 112, s.huff_record_offset);
  put_be32(r, 116, s.huff_record_count);
  put_be32(r, 128, s.exth ? 0x40 : 0);
  put_be32(r, 192, s.fdst_index);
  put_be32(r, 196, s.fdst_count);
  put_be32(r, 240, s.extra_flags_word);
  put_be32(r, 244, s.ncx_index);
  put_be32(r, 248, s.fragment_index);
  put_be32(r, 252, s.skeleton_index);
  put_be32(r, 256, s.datp_index);
  r.resize(16 + s.header_length);  // a short header drops the fields past its end
  if (s.exth) append(r, build_exth(*s.exth));
  if (r.size() >= 92) {
    put_be32(r, 84, static_cast<std::uint32_t>(r.size()));
    put_be32(r, 88, static_cast<std::uint32_t>(s.full_name.size()));
    append(r, s.full_name);
  }
  r.resize(r.size() + 2);
  while (r.size() % 4) r.push_back(0);
  return r;
}

// ---- text records and whole books -------------------------------------------

struct TextRecordSpec {
  bool compress = true;                 // PalmDoc, else stored
  std::uint16_t record_size = 4096;
  std::uint16_t extra_data_flags = 0;   // bit 0: multibyte overlap; bits 1-15: a trailing entry each
};

// Cuts the text into records of record_size bytes, compresses each and adds
// the extra data its flags announce: the overlap (the rest of a UTF-8
// character cut at the record's end, then its length byte) and one trailing
// entry per further bit, the lowest bit's entry last.
inline std::vector<Bytes> build_text_records(std::string_view text, const TextRecordSpec& s) {
  std::vector<Bytes> records;
  for (std::size_t at = 0; at < text.size(); at += s.record_size) {
    auto chunk = text.substr(at, s.record_size);
    Bytes r = s.compress ? palmdoc_compress(chunk) : bytes_of(chunk);
    if (s.extra_data_flags & 1) {
      std::size_t end = at + chunk.size(), k = 0;
      while (end + k < text.size() && k < 3 && (static_cast<std::uint8_t>(text[end + k]) & 0xC0) == 0x80) ++k;
      append(r, text.substr(end, k));
      r.push_back(static_cast<std::uint8_t>(k));
    }
    for (int bit = 15; bit >= 1; --bit)
      if (s.extra_data_flags & (1u << bit)) append(r, trailing_entry(Bytes(static_cast<std::size_t>(bit), 0x5A)));
    records.push_back(std::move(r));
  }
  return records;
}

struct MobiBookSpec {
  std::string text;  // the book's markup, in the encoding below
  TextRecordSpec records{};
  MobiHeaderSpec header{};  // counts, image index and extra flags are filled in
  std::vector<Bytes> images;  // records after the text records
  std::vector<Bytes> extra_records;  // after the images
};

// A MOBI6 book: record 0, the text records, a zero padding record, the
// images, then any extra records.
inline Bytes build_mobi_book(MobiBookSpec spec) {
  auto text_records = build_text_records(spec.text, spec.records);
  MobiHeaderSpec h = spec.header;
  h.compression = spec.records.compress ? 2 : 1;
  h.text_length = static_cast<std::uint32_t>(spec.text.size());
  h.text_record_count = static_cast<std::uint16_t>(text_records.size());
  h.text_record_size = spec.records.record_size;
  h.extra_flags_word = spec.records.extra_data_flags;
  PdbSpec pdb;
  pdb.records.push_back({});
  for (auto& r : text_records) pdb.records.push_back(std::move(r));
  pdb.records.push_back(Bytes(2, 0));
  if (!spec.images.empty()) h.first_image_index = static_cast<std::uint32_t>(pdb.records.size());
  for (auto& r : spec.images) pdb.records.push_back(std::move(r));
  for (auto& r : spec.extra_records) pdb.records.push_back(std::move(r));
  pdb.records[0] = build_record0(h);
  return build_pdb(pdb);
}

}  // namespace pellix_test::kindle
