#include "mobi/indx.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "util/text_decode.hpp"

namespace pellix::mobi::index {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The PalmDB record count is 16-bit: no record lies beyond this number.
constexpr std::uint64_t kMaxRecordIndex = 0xFFFF;
constexpr std::size_t kMinIndxRecord = 192;

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

bool has_tag(std::span<const std::uint8_t> b, std::size_t at, const char* tag) {
  return at <= b.size() && b.size() - at >= 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

Error invalid(const char* m) { return Error::invalid_data(m); }

// A forward variable-width number: 7 bits per byte, most significant group
// first, ended by the byte with its top bit set. A missing end takes every
// remaining byte. Returns the value and the bytes used.
std::pair<std::uint32_t, std::size_t> read_forward(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  std::size_t i = at;
  while (i < b.size()) {
    const std::uint8_t c = b[i++];
    v = (v << 7) | (c & 0x7F);
    if (c & 0x80) break;
  }
  return {v, i - at};
}

struct Tagx {
  std::uint32_t control_count = 0;
  std::vector<TagxEntry> entries;
};

Result<Tagx> read_tagx(std::span<const std::uint8_t> header) {
  std::size_t start = be32(header, 180);
  if (start == 0 || start >= header.size()) {
    auto it = std::search(header.begin(), header.end(), "TAGX", "TAGX" + 4);
    if (it == header.end()) return std::unexpected(invalid("TAGX not found"));
    start = static_cast<std::size_t>(it - header.begin());
  }
  if (header.size() - start < 12 || !has_tag(header, start, "TAGX")) return std::unexpected(invalid("Invalid TAGX section"));
  const std::size_t block_len = std::min<std::size_t>(be32(header, start + 4), header.size() - start);
  Tagx t;
  t.control_count = be32(header, start + 8);
  for (std::size_t off = 12; off + 4 <= block_len; off += 4) {
    const std::uint8_t* p = header.data() + start + off;
    t.entries.push_back({p[0], p[1], p[2], p[3]});
  }
  return t;
}

void add_cncx_record(CncxMap& map, std::uint32_t position, std::span<const std::uint8_t> rec) {
  const std::uint32_t base = position << 16;
  for (std::size_t at = 0; at < rec.size();) {
    const auto [len, used] = read_forward(rec, at);
    const std::size_t text = at + used;
    if (len != 0 && len <= rec.size() - text)
      map.insert_or_assign(base + static_cast<std::uint32_t>(at), util::decode_utf8_lossy(rec.subspan(text, len)));
    if (len == 0) {
      at = text;
    } else if (len > rec.size() - text) {
      break;
    } else {
      at = text + len;
    }
  }
}

std::optional<std::uint32_t> first_value(const IndexEntry& e, std::uint8_t tag) {
  auto it = e.tags.find(tag);
  if (it == e.tags.end()) return std::nullopt;
  return it->second.empty() ? 0 : it->second.front();
}

std::uint32_t value_at(const IndexEntry& e, std::uint8_t tag, std::size_t i) {
  auto it = e.tags.find(tag);
  return (it == e.tags.end() || it->second.size() <= i) ? 0 : it->second[i];
}

std::optional<std::string> cncx_string(const CncxMap& cncx, std::optional<std::uint32_t> address) {
  if (!address || cncx.empty()) return std::nullopt;
  auto it = cncx.find(*address);
  if (it == cncx.end()) return std::nullopt;
  return it->second;
}

// A decimal unsigned 32-bit number with an optional leading plus sign; 0 otherwise.
std::uint32_t parse_insert_position(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

IndexEntry decode_entry(std::span<const std::uint8_t> entry, std::span<const TagxEntry> tagx, std::uint32_t control_count,
                        std::string_view encoding_label) {
  IndexEntry out;
  if (entry.empty()) return out;
  std::size_t pos = 1;
  const std::size_t label_len = entry[0];
  if (label_len != 0 && label_len < entry.size()) {
    out.label = util::sniff_bom(entry.subspan(1, label_len), encoding_label);
    pos += label_len;
  }
  if (entry.size() - pos < control_count) return out;
  const auto controls = entry.subspan(pos, control_count);
  const auto data = entry.subspan(pos + control_count);
  std::size_t at = 0;

  struct Pending {
    std::uint8_t tag;
    std::uint8_t values_per_entry;
    std::uint32_t count;       // values counted in groups of values_per_entry
    std::uint32_t byte_len;    // or bytes of values, when `by_bytes`
    bool by_bytes;
  };
  std::vector<Pending> pending;
  std::size_t control_index = 0;
  for (const TagxEntry& t : tagx) {
    if (t.end_flag == 1) {
      ++control_index;
      continue;
    }
    if (control_index >= control_count) break;
    const std::uint8_t v = controls[control_index] & t.mask;
    if (v == 0) continue;
    if (v == t.mask) {
      if (std::popcount(t.mask) <= 1) {
        pending.push_back({t.tag, t.values_per_entry, 1, 0, false});
      } else {
        const auto [len, used] = read_forward(data, at);
        at += used;
        pending.push_back({t.tag, t.values_per_entry, 0, len, true});
      }
    } else {
      pending.push_back({t.tag, t.values_per_entry, static_cast<std::uint32_t>(v >> std::countr_zero(t.mask)), 0, false});
    }
  }
  for (const Pending& p : pending) {
    std::vector<std::uint32_t> values;
    if (p.by_bytes) {
      const std::size_t end_at = at + p.byte_len;
      while (at < end_at && at < data.size()) {
        const auto [v, used] = read_forward(data, at);
        values.push_back(v);
        at += used;
      }
    } else {
      const std::uint64_t n = std::uint64_t{p.count} * p.values_per_entry;
      for (std::uint64_t i = 0; i < n && at < data.size(); ++i) {
        const auto [v, used] = read_forward(data, at);
        values.push_back(v);
        at += used;
      }
    }
    out.tags.insert_or_assign(p.tag, std::move(values));
  }
  return out;
}

CncxMap build_cncx(std::span<const std::vector<std::uint8_t>> records, std::string_view /*encoding_label*/) {
  // CNCX strings are UTF-8 whatever the book's encoding.
  CncxMap map;
  for (std::size_t i = 0; i < records.size(); ++i) add_cncx_record(map, static_cast<std::uint32_t>(i), records[i]);
  return map;
}

Result<Index> parse_index(const RecordReader& read, std::uint64_t header_record, std::string_view encoding_label,
                          std::optional<std::uint64_t> record_count) {
  auto header = read(header_record);
  if (!header) return std::unexpected(header.error());
  const Bytes& h = *header;
  if (h.size() < kMinIndxRecord || !has_tag(h, 0, "INDX")) return std::unexpected(invalid("Invalid INDX header"));
  const std::uint64_t entry_records = be32(h, 24);
  const std::uint64_t cncx_records = be32(h, 52);
  auto tagx = read_tagx(h);
  if (!tagx) return std::unexpected(tagx.error());

  Index index;
  // CNCX records follow the entry records; an unreadable one is left out and
  // the ones after it move up. No record lies past the record count.
  const std::uint64_t limit = std::min(record_count.value_or(kMaxRecordIndex + 1), kMaxRecordIndex + 1);
  std::uint32_t cncx_position = 0;
  for (std::uint64_t k = 1; k <= cncx_records; ++k) {
    const std::uint64_t at = header_record + entry_records + k;
    if (at >= limit) break;
    auto rec = read(at);
    if (!rec) continue;
    add_cncx_record(index.cncx, cncx_position++, *rec);
  }

  for (std::uint64_t r = 1; r <= entry_records; ++r) {
    auto rec = read(header_record + r);
    if (!rec) return std::unexpected(rec.error());
    const Bytes& b = *rec;
    if (b.size() < kMinIndxRecord || !has_tag(b, 0, "INDX")) return std::unexpected(invalid("Invalid INDX header"));
    const std::size_t idxt = be32(b, 20);
    const std::uint32_t count = be32(b, 24);
    if (!has_tag(b, idxt, "IDXT")) continue;
    std::vector<std::size_t> offsets;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = idxt + 4 + 2 * i;
      if (at + 2 > b.size()) break;
      offsets.push_back(be16(b, at));
    }
    offsets.push_back(idxt);
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
      const std::size_t start = offsets[i], end = offsets[i + 1];
      // An entry must lie wholly inside its record.
      if (end <= start || start >= b.size() || end > b.size()) continue;
      index.entries.push_back(
          decode_entry(std::span(b).subspan(start, end - start), tagx->entries, tagx->control_count, encoding_label));
    }
  }
  return index;
}

std::vector<NcxIndexEntry> read_ncx_entries(std::span<const IndexEntry> entries, const CncxMap& cncx) {
  std::vector<NcxIndexEntry> out;
  out.reserve(entries.size());
  for (const IndexEntry& e : entries) {
    NcxIndexEntry n;
    n.name = e.label;
    n.label = cncx_string(cncx, first_value(e, 3)).value_or(e.label);
    if (e.tags.contains(6)) n.pos_fid = std::pair{value_at(e, 6, 0), value_at(e, 6, 1)};
    n.file_position = first_value(e, 1).value_or(0);
    n.length = first_value(e, 2).value_or(0);
    n.level = first_value(e, 4).value_or(0xFFFFFFFF);
    n.parent = first_value(e, 21).value_or(0xFFFFFFFF);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<SkeletonEntry> read_skeletons(std::span<const IndexEntry> entries) {
  std::vector<SkeletonEntry> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const IndexEntry& e = entries[i];
    out.push_back({e.label, static_cast<std::uint32_t>(i), first_value(e, 1).value_or(0), value_at(e, 6, 0),
                   value_at(e, 6, 1)});
  }
  return out;
}

std::vector<FragmentEntry> read_fragments(std::span<const IndexEntry> entries, const CncxMap& cncx) {
  std::vector<FragmentEntry> out;
  out.reserve(entries.size());
  for (const IndexEntry& e : entries) {
    out.push_back({cncx_string(cncx, first_value(e, 2)), parse_insert_position(e.label), first_value(e, 3).value_or(0),
                   first_value(e, 4).value_or(0), value_at(e, 6, 0), value_at(e, 6, 1)});
  }
  return out;
}

}  // namespace pellix::mobi::index
