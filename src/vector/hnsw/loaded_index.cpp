#include "vector/hnsw/loaded_index.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/text.hpp"
#include "vector/hnsw/byte_reader.hpp"
#include "vector/hnsw/format.hpp"

namespace vector::hnsw {
namespace {

core::Status bad(std::string what) { return core::fail("Invalid vector index file: " + what); }

std::string_view after_last_colons(std::string_view s) {
  auto at = s.rfind("::");
  return at == std::string_view::npos ? s : s.substr(at + 2);
}

struct Description {
  uint8_t dump_mode = 0;
  uint8_t layer_count = 0;  // neighbour lists per point record
  uint64_t point_count = 0;
  uint64_t dim = 0;
};

core::Status read_name(ByteReader& r, std::string_view& name, const char* what) {
  uint64_t len = 0;
  if (!r.read(len)) return bad(std::string("truncated ") + what);
  if (len > kMaxNameLength) return bad(std::string(what) + " too long");
  if (!r.bytes(len, name)) return bad(std::string("truncated ") + what);
  if (!core::text::is_valid_utf8(name)) return bad(std::string(what) + " is not UTF-8");
  return {};
}

core::Result<Description> read_description(ByteReader& r) {
  Description d;
  uint32_t magic = 0;
  if (!r.read(magic)) return core::fail("Invalid vector index file: truncated description");
  if (magic == kDescriptionMagicOld) return core::fail("Invalid vector index file: unsupported older format");
  if (magic != kDescriptionMagic && magic != kDescriptionMagicNoScale)
    return core::fail("Invalid vector index file: bad description magic");
  uint8_t max_conn = 0;
  double level_scale = 1.0;
  uint64_t breadth = 0;
  bool ok = r.read(d.dump_mode) && r.read(max_conn);
  if (ok && magic == kDescriptionMagic) ok = r.read(level_scale);
  ok = ok && r.read(d.layer_count) && r.read(breadth) && r.read(d.point_count) && r.read(d.dim);
  if (!ok) return core::fail("Invalid vector index file: truncated description");
  if (d.layer_count > kLayers) return core::fail("Invalid vector index file: too many layers");
  std::string_view dist_name, type_name;
  if (auto s = read_name(r, dist_name, "distance name"); !s) return core::fail(s.error());
  if (auto s = read_name(r, type_name, "element type name"); !s) return core::fail(s.error());
  if (after_last_colons(dist_name) != after_last_colons(kDistanceName))
    return core::fail("Invalid vector index file: distance mismatch");
  if (type_name != kElementTypeName) return core::fail("Invalid vector index file: element type mismatch");
  return d;
}

// Where one point's neighbour lists lie in the graph bytes.
struct ListSpan {
  size_t offset;   // first entry
  uint64_t count;  // entries
};

}  // namespace

// `data_head` holds the first bytes of the data file (all of them when it
// is shorter than its header); `data_size` is the whole file's length.
core::Result<LoadedIndex> load_parts(std::span<const uint8_t> graph, std::span<const uint8_t> data_head,
                                     uint64_t data_size) {
  ByteReader g(graph);
  auto desc = read_description(g);
  if (!desc) return core::fail(desc.error());

  ByteReader dr(data_head);
  uint32_t dmagic = 0;
  uint64_t ddim = 0;
  if (!dr.read(dmagic) || !dr.read(ddim)) return core::fail("Invalid vector index file: truncated data header");
  uint64_t data_left = data_size - dr.pos();  // bytes after the header not yet claimed by a layer block
  if (dmagic != kDataMagic) return core::fail("Invalid vector index file: bad data magic");
  if (ddim != desc->dim) return core::fail("Invalid vector index file: data dimension differs from graph");
  if (desc->dim > std::numeric_limits<uint32_t>::max() / 4 - kVectorRecordHeaderBytes)
    return core::fail("Invalid vector index file: dimension too large");
  const uint64_t vec_bytes = desc->dim * 4;

  uint8_t n_blocks = 0;
  if (!g.read(n_blocks)) return core::fail("Invalid vector index file: truncated layer table");
  if (n_blocks > kLayers) return core::fail("Invalid vector index file: too many layer blocks");

  const uint64_t entry_bytes = desc->dump_mode == kDumpModeFull ? kNeighbourEntryBytes : kNeighbourEntryBytesShort;
  // Smallest possible point record: magic, id, layer, rank and the counts.
  const uint64_t min_point_bytes = 4 + 8 + 1 + 4 + 8ull * desc->layer_count;

  LoadedIndex ix;
  ix.dim_ = static_cast<uint32_t>(desc->dim);
  std::vector<ListSpan> lists;  // per (point, layer up to its top)
  std::array<uint32_t, kLayers> block_start{};
  std::array<uint32_t, kLayers> block_size{};
  uint64_t total_links = 0;

  // Pass 1: walk every record, checking structure and the data records.
  for (uint32_t layer = 0; layer < n_blocks; ++layer) {
    uint32_t lmagic = 0;
    uint64_t count = 0;
    if (!g.read(lmagic) || !g.read(count)) return core::fail("Invalid vector index file: truncated layer block");
    if (lmagic != kLayerMagic) return core::fail("Invalid vector index file: bad layer magic");
    if (count > g.remaining() / min_point_bytes || ix.ids_.size() + count > desc->point_count)
      return core::fail("Invalid vector index file: point count exceeds the file");
    if (count > data_left / (kVectorRecordHeaderBytes + vec_bytes))
      return core::fail("Invalid vector index file: data file too short");
    data_left -= count * (kVectorRecordHeaderBytes + vec_bytes);
    block_start[layer] = static_cast<uint32_t>(ix.ids_.size());
    block_size[layer] = static_cast<uint32_t>(count);
    const size_t grow = ix.ids_.size() + static_cast<size_t>(count);
    ix.ids_.reserve(grow);
    ix.level_.reserve(grow);
    for (uint64_t rank = 0; rank < count; ++rank) {
      uint32_t pmagic = 0;
      uint64_t id = 0;
      uint8_t plevel = 0;
      int32_t prank = 0;
      if (!g.read(pmagic) || !g.read(id) || !g.read(plevel) || !g.read(prank))
        return core::fail("Invalid vector index file: truncated point record");
      if (pmagic != kPointMagic) return core::fail("Invalid vector index file: bad point magic");
      if (plevel != layer || prank < 0 || static_cast<uint64_t>(prank) != rank)
        return core::fail("Invalid vector index file: point out of place");
      for (uint32_t l = 0; l < desc->layer_count; ++l) {
        uint64_t n = 0;
        if (!g.read(n)) return core::fail("Invalid vector index file: truncated neighbour list");
        if (n > g.remaining() / entry_bytes) return core::fail("Invalid vector index file: neighbour list exceeds the file");
        if (l > plevel) {
          if (n != 0) return core::fail("Invalid vector index file: neighbours above the point's layer");
          continue;
        }
        lists.push_back({g.pos(), n});
        total_links += n;
        g.skip(n * entry_bytes);
      }
      for (uint32_t l = desc->layer_count; l <= plevel; ++l) lists.push_back({g.pos(), 0});

      ix.ids_.push_back(id);
      ix.level_.push_back(plevel);
    }
  }
  if (total_links > std::numeric_limits<uint32_t>::max() || lists.size() >= std::numeric_limits<uint32_t>::max())
    return core::fail("Invalid vector index file: too many links");

  uint64_t e_id = 0;
  uint8_t e_layer = 0;
  int32_t e_rank = 0;
  if (!g.read(e_id) || !g.read(e_layer) || !g.read(e_rank))
    return core::fail("Invalid vector index file: truncated entry point");

  const size_t n = ix.ids_.size();
  auto resolve_pair = [&](uint8_t layer, int32_t rank) -> int64_t {
    if (layer >= n_blocks || rank < 0 || static_cast<uint32_t>(rank) >= block_size[layer]) return -1;
    return block_start[layer] + rank;
  };
  std::unordered_map<uint64_t, uint32_t> by_id;  // only for entries without (layer, rank)
  if (desc->dump_mode != kDumpModeFull) {
    by_id.reserve(n);
    for (uint32_t p = 0; p < n; ++p) {
      if (!by_id.emplace(ix.ids_[p], p).second) return core::fail("Invalid vector index file: repeated point id");
    }
  }

  // Pass 2: resolve every neighbour to its loaded point, nearest first.
  ix.first_list_.resize(n);
  ix.list_start_.resize(lists.size() + 1);
  ix.link_ids_.resize(static_cast<size_t>(total_links));
  std::vector<std::pair<float, uint32_t>> tmp;
  uint32_t slot = 0, out = 0;
  for (uint32_t p = 0; p < n; ++p) {
    ix.first_list_[p] = slot;
    for (int l = 0; l <= ix.level_[p]; ++l, ++slot) {
      ix.list_start_[slot] = out;
      ByteReader er(graph, lists[slot].offset);
      tmp.clear();
      for (uint64_t i = 0; i < lists[slot].count; ++i) {
        uint64_t nid = 0;
        uint8_t nlayer = 0;
        int32_t nrank = 0;
        float dist = 0;
        int64_t q = -1;
        er.read(nid);
        if (desc->dump_mode == kDumpModeFull) {
          er.read(nlayer);
          er.read(nrank);
          er.read(dist);
          q = resolve_pair(nlayer, nrank);
        } else {
          er.read(dist);
          auto it = by_id.find(nid);
          if (it != by_id.end()) q = it->second;
        }
        if (q < 0) return core::fail("Invalid vector index file: neighbour names no point");
        if (ix.level_[q] < l) return core::fail("Invalid vector index file: neighbour not on its layer");
        if (std::isnan(dist)) return core::fail("Invalid vector index file: bad neighbour distance");
        tmp.emplace_back(dist, static_cast<uint32_t>(q));
      }
      auto nearer = [](const auto& a, const auto& b) { return a.first < b.first; };
      if (!std::is_sorted(tmp.begin(), tmp.end(), nearer)) std::stable_sort(tmp.begin(), tmp.end(), nearer);
      for (const auto& t : tmp) ix.link_ids_[out++] = t.second;
    }
  }
  ix.list_start_[slot] = out;
  ix.sq_.assign(n, std::numeric_limits<double>::quiet_NaN());
  ix.at_.assign(n, nullptr);
  ix.zeros_.assign(ix.dim_, 0.0f);
  ix.record_bytes_ = kVectorRecordHeaderBytes + vec_bytes;

  if (n > 0) {
    int64_t e = resolve_pair(e_layer, e_rank);
    if (e < 0) return core::fail("Invalid vector index file: entry point names no point");
    ix.entry_ = static_cast<uint32_t>(e);
  }
  return ix;
}

core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, std::span<const uint8_t> data) {
  auto ix = load_parts(graph, data.first(std::min<size_t>(data.size(), kDataHeaderBytes)), data.size());
  if (ix) ix->data_ = data.data();
  return ix;
}

core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, const OpenFile& data) {
  std::array<uint8_t, kDataHeaderBytes> head{};
  const size_t head_len = static_cast<size_t>(std::min<uint64_t>(data.size(), head.size()));
  if (!data.read_at(0, head.data(), head_len)) return core::fail("Invalid vector index file: cannot read data header");
  auto ix = load_parts(graph, std::span<const uint8_t>(head.data(), head_len), data.size());
  if (ix) ix->file_ = &data;
  return ix;
}

bool LoadedIndex::header_ok(uint32_t p, const uint8_t* record) const {
  ByteReader r(std::span<const uint8_t>(record, kRecordHeader));
  uint32_t magic = 0;
  uint64_t id = 0, len = 0;
  r.read(magic);
  r.read(id);
  r.read(len);
  return magic == kDataMagic && id == ids_[p] && len == record_bytes_ - kRecordHeader;
}

const float* LoadedIndex::reach(uint32_t p) const {
  // Offsets below lie inside the file: load checked its length against
  // every point's record.
  const uint64_t offset = kFirstRecord + p * record_bytes_;
  const uint8_t* record = nullptr;
  if (file_ == nullptr) {
    record = data_ + offset;
  } else {
    if (chunk_used_ == kRecordsPerChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kRecordsPerChunk * record_bytes_));
      chunk_used_ = 0;
    }
    uint8_t* slot = chunks_.back().get() + chunk_used_ * record_bytes_;
    if (file_->read_at(offset, slot, static_cast<size_t>(record_bytes_))) {
      ++chunk_used_;
      record = slot;
    }
  }
  if (record == nullptr || !header_ok(p, record)) corrupt_ = true;
  // Once damaged, the search's answer is thrown away; it runs on zeros.
  const float* v = corrupt_ ? zeros_.data() : reinterpret_cast<const float*>(record + kRecordHeader);
  at_[p] = v;
  return v;
}

core::Result<std::vector<Candidate>> LoadedIndex::search(const float* q, size_t k) const {
  if (!has_entry()) return std::vector<Candidate>{};
  VisitedSet visited;
  auto found = search_knn(*this, q, dim_, entry_, level_[entry_], k, visited);
  if (corrupt_) return core::fail("Invalid vector index file: damaged vector record");
  return found;
}

}  // namespace vector::hnsw
