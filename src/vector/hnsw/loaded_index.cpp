/*
 * Parses a graph file and a data file's header into a LoadedIndex and runs nearest-neighbour
 * searches on it. The graph is read forward once: description, layer blocks, entry point. That
 * pass only notes where each neighbour list lies; a second pass resolves the lists, because an
 * entry may name a point that comes later. A point's position is its order in the graph, and its
 * vector record has the same position in the data file. Vector records stay unread during loading;
 * searches fetch them through mutable caches that have no lock, so two threads must not search one
 * LoadedIndex at once.
 */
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

// "a::b::Name" gives "Name"; a string without "::" comes back whole. This lets two type paths
// match when only their qualifiers differ.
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

// Reads an 8-byte length and then that many bytes. The length is held to kMaxNameLength before it
// is used, and `what` goes into the error text.
core::Status read_name(ByteReader& r, std::string_view& name, const char* what) {
  uint64_t len = 0;
  if (!r.read(len)) return bad(std::string("truncated ") + what);
  if (len > kMaxNameLength) return bad(std::string(what) + " too long");
  if (!r.bytes(len, name)) return bad(std::string("truncated ") + what);
  if (!core::text::is_valid_utf8(name)) return bad(std::string(what) + " is not UTF-8");
  return {};
}

// Reads the fields in the order write_description puts them. max_conn, level_scale and breadth are
// read only to get past them; a search needs none of the three.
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
  // The other accepted magic marks a description without this field. Reading it there would shift
  // every later field by eight bytes.
  if (ok && magic == kDescriptionMagic) ok = r.read(level_scale);
  ok = ok && r.read(d.layer_count) && r.read(breadth) && r.read(d.point_count) && r.read(d.dim);
  if (!ok) return core::fail("Invalid vector index file: truncated description");
  if (d.layer_count > kLayers) return core::fail("Invalid vector index file: too many layers");
  std::string_view dist_name, type_name;
  if (auto s = read_name(r, dist_name, "distance name"); !s) return core::fail(s.error());
  if (auto s = read_name(r, type_name, "element type name"); !s) return core::fail(s.error());
  // The distance may carry another qualifier, so only its last part is compared. The element type
  // has to match in full.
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

// The data file's header against the graph's description: the bytes left
// after it for the vector records, and one vector's length in bytes.
struct DataLayout {
  uint64_t records_bytes = 0;
  uint64_t vec_bytes = 0;
};

// `data_head` must be a prefix of the data file, so the position after the header cannot exceed
// `data_size` and the subtraction cannot wrap. A file of 112 bytes leaves 100 for records after
// its 12-byte header.
core::Result<DataLayout> read_data_header(std::span<const uint8_t> data_head, uint64_t data_size,
                                          const Description& desc) {
  ByteReader dr(data_head);
  uint32_t dmagic = 0;
  uint64_t ddim = 0;
  if (!dr.read(dmagic) || !dr.read(ddim)) return core::fail("Invalid vector index file: truncated data header");
  DataLayout out;
  out.records_bytes = data_size - dr.pos();
  if (dmagic != kDataMagic) return core::fail("Invalid vector index file: bad data magic");
  if (ddim != desc.dim) return core::fail("Invalid vector index file: data dimension differs from graph");
  // Keeps a whole vector record, header included, below 4 GiB. The multiplication by 4 then cannot
  // overflow, and the dimension fits the 32-bit dim_ it is later cast to.
  if (desc.dim > std::numeric_limits<uint32_t>::max() / 4 - kVectorRecordHeaderBytes)
    return core::fail("Invalid vector index file: dimension too large");
  out.vec_bytes = desc.dim * 4;
  return out;
}

// What the first pass learns of the points: where each (point, layer) list
// lies, where each layer's block starts among the points and how many it
// holds, and the number of links in all.
struct PointWalk {
  // In point order, and for each point from layer 0 up to its top layer. resolve_links counts
  // slots in this same order, so the two loops must stay in step.
  std::vector<ListSpan> lists;
  std::array<uint32_t, kLayers> block_start{};
  std::array<uint32_t, kLayers> block_size{};
  uint64_t total_links = 0;
};

// Pass 1: walks every point record of the graph's layer blocks, checking
// their structure and that the data file holds a record for each; appends
// each point's id and top layer.
core::Result<PointWalk> walk_points(ByteReader& g, const Description& desc, uint8_t n_blocks, DataLayout data,
                                    std::vector<uint64_t>& ids, std::vector<uint8_t>& level) {
  // A full entry holds id, layer, rank and distance; a short one holds only id and distance.
  const uint64_t entry_bytes = desc.dump_mode == kDumpModeFull ? kNeighbourEntryBytes : kNeighbourEntryBytesShort;
  // Smallest possible point record: magic, id, layer, rank and the counts.
  const uint64_t min_point_bytes = 4 + 8 + 1 + 4 + 8ull * desc.layer_count;
  uint64_t data_left = data.records_bytes;  // bytes after the header not yet claimed by a layer block
  PointWalk walk;
  for (uint32_t layer = 0; layer < n_blocks; ++layer) {
    uint32_t lmagic = 0;
    uint64_t count = 0;
    if (!g.read(lmagic) || !g.read(count)) return core::fail("Invalid vector index file: truncated layer block");
    if (lmagic != kLayerMagic) return core::fail("Invalid vector index file: bad layer magic");
    // Dividing the bytes left avoids the overflow that count * min_point_bytes could have. With 16
    // lists per point the smallest record is 145 bytes, so 1450 bytes left allow at most 10
    // points. This also bounds the reserve calls below.
    if (count > g.remaining() / min_point_bytes || ids.size() + count > desc.point_count)
      return core::fail("Invalid vector index file: point count exceeds the file");
    // Each block's records are claimed from data_left in turn, so all blocks together must fit in
    // the data file. Passing this test also keeps the subtraction from going below zero.
    if (count > data_left / (kVectorRecordHeaderBytes + data.vec_bytes))
      return core::fail("Invalid vector index file: data file too short");
    data_left -= count * (kVectorRecordHeaderBytes + data.vec_bytes);
    walk.block_start[layer] = static_cast<uint32_t>(ids.size());
    walk.block_size[layer] = static_cast<uint32_t>(count);
    const size_t grow = ids.size() + static_cast<size_t>(count);
    ids.reserve(grow);
    level.reserve(grow);
    for (uint64_t rank = 0; rank < count; ++rank) {
      uint32_t pmagic = 0;
      uint64_t id = 0;
      uint8_t plevel = 0;
      int32_t prank = 0;
      if (!g.read(pmagic) || !g.read(id) || !g.read(plevel) || !g.read(prank))
        return core::fail("Invalid vector index file: truncated point record");
      if (pmagic != kPointMagic) return core::fail("Invalid vector index file: bad point magic");
      // A point is stored once, in the block of its top layer, with ranks counting up from 0.
      // by_pair depends on this to turn (layer, rank) into a position by one addition.
      if (plevel != layer || prank < 0 || static_cast<uint64_t>(prank) != rank)
        return core::fail("Invalid vector index file: point out of place");
      for (uint32_t l = 0; l < desc.layer_count; ++l) {
        uint64_t n = 0;
        if (!g.read(n)) return core::fail("Invalid vector index file: truncated neighbour list");
        // Checked by division, so the product passed to skip can neither overflow nor lead past
        // the end.
        if (n > g.remaining() / entry_bytes) return core::fail("Invalid vector index file: neighbour list exceeds the file");
        // The file has a count for these layers too, so it must be read, but it has to be zero and
        // takes no slot in `lists`.
        if (l > plevel) {
          if (n != 0) return core::fail("Invalid vector index file: neighbours above the point's layer");
          continue;
        }
        walk.lists.push_back({g.pos(), n});
        walk.total_links += n;
        g.skip(n * entry_bytes);
      }
      // Gives the point exactly plevel + 1 slots even when the dump has fewer lists. With
      // layer_count 2 and plevel 3, layers 2 and 3 get empty lists, and first_list_[p] + layer
      // remains a valid slot.
      for (uint32_t l = desc.layer_count; l <= plevel; ++l) walk.lists.push_back({g.pos(), 0});

      ids.push_back(id);
      level.push_back(plevel);
    }
  }
  // Slots and link positions are kept in 32 bits. Each point owns at least its layer-0 list, so
  // the bound on `lists` also covers the point positions cast to uint32_t above.
  if (walk.total_links > std::numeric_limits<uint32_t>::max() ||
      walk.lists.size() >= std::numeric_limits<uint32_t>::max())
    return core::fail("Invalid vector index file: too many links");
  return walk;
}

// A neighbour entry's point: by (layer, rank) in a full dump, else by id.
class PointResolver {
 public:
  PointResolver(const Description& desc, uint8_t n_blocks, const PointWalk& walk) : desc_(desc), n_blocks_(n_blocks), walk_(walk) {}

  // Only entries without (layer, rank) are looked up by id.
  core::Status index_ids(const std::vector<uint64_t>& ids) {
    if (desc_.dump_mode == kDumpModeFull) return {};
    by_id_.reserve(ids.size());
    for (uint32_t p = 0; p < ids.size(); ++p) {
      // With a repeated id, a neighbour entry could mean either of two points.
      if (!by_id_.emplace(ids[p], p).second) return core::fail("Invalid vector index file: repeated point id");
    }
    return {};
  }
  // If layer 0 has 90 points, its block starts at 0 and layer 1's at 90, so (1, 4) is position 94.
  // The result is 64 bits wide so that -1 differs from every position.
  int64_t by_pair(uint8_t layer, int32_t rank) const {
    if (layer >= n_blocks_ || rank < 0 || static_cast<uint32_t>(rank) >= walk_.block_size[layer]) return -1;
    return walk_.block_start[layer] + rank;
  }
  // Finds points only after index_ids has run on a dump that is not full; otherwise the map is
  // empty and the result is -1.
  int64_t by_id(uint64_t id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? -1 : it->second;
  }

 private:
  // Held by reference, as is the walk: both must outlive the resolver.
  const Description& desc_;
  uint8_t n_blocks_;
  const PointWalk& walk_;
  std::unordered_map<uint64_t, uint32_t> by_id_;
};

// The resolved neighbour lists: per point its layer-0 slot, per slot where
// its links start (plus an end marker), and the links themselves.
struct LinkTable {
  std::vector<uint32_t> first_list;
  std::vector<uint32_t> list_start;
  std::vector<uint32_t> link_ids;
};

// Pass 2: resolves every neighbour to its loaded point, nearest first.
core::Result<LinkTable> resolve_links(std::span<const uint8_t> graph, const Description& desc, const PointWalk& walk,
                                      const PointResolver& resolve, const std::vector<uint8_t>& level) {
  const size_t n = level.size();
  LinkTable t;
  t.first_list.resize(n);
  t.list_start.resize(walk.lists.size() + 1);
  t.link_ids.resize(static_cast<size_t>(walk.total_links));
  std::vector<std::pair<float, uint32_t>> tmp;
  uint32_t slot = 0, out = 0;
  for (uint32_t p = 0; p < n; ++p) {
    t.first_list[p] = slot;
    for (int l = 0; l <= level[p]; ++l, ++slot) {
      // Lists of 3, 0 and 2 links give the starts 0, 3, 3 and, with the end marker, 5. A list's
      // length is the next start minus its own.
      t.list_start[slot] = out;
      ByteReader er(graph, walk.lists[slot].offset);
      tmp.clear();
      for (uint64_t i = 0; i < walk.lists[slot].count; ++i) {
        uint64_t nid = 0;
        uint8_t nlayer = 0;
        int32_t nrank = 0;
        float dist = 0;
        int64_t q = -1;
        // The results of these reads are not tested, since walk_points has checked that `count`
        // entries fit after the list's offset.
        er.read(nid);
        if (desc.dump_mode == kDumpModeFull) {
          er.read(nlayer);
          er.read(nrank);
          er.read(dist);
          q = resolve.by_pair(nlayer, nrank);
        } else {
          er.read(dist);
          q = resolve.by_id(nid);
        }
        if (q < 0) return core::fail("Invalid vector index file: neighbour names no point");
        // A search that arrives at q on layer l goes on to read q's list for l. If q's top layer
        // were lower, first_list_[q] + l would land in the slots of another point.
        if (level[q] < l) return core::fail("Invalid vector index file: neighbour not on its layer");
        // NaN would break the ordering that the sort below requires.
        if (std::isnan(dist)) return core::fail("Invalid vector index file: bad neighbour distance");
        tmp.emplace_back(dist, static_cast<uint32_t>(q));
      }
      auto nearer = [](const auto& a, const auto& b) { return a.first < b.first; };
      // Lists from write_index are already in order and skip the sort. Ties keep their file order.
      // The distances are dropped afterwards, as a search measures its own against the query.
      if (!std::is_sorted(tmp.begin(), tmp.end(), nearer)) std::stable_sort(tmp.begin(), tmp.end(), nearer);
      for (const auto& e : tmp) t.link_ids[out++] = e.second;
    }
  }
  t.list_start[slot] = out;
  return t;
}

}  // namespace

// `data_head` holds the first bytes of the data file (all of them when it
// is shorter than its header); `data_size` is the whole file's length.
core::Result<LoadedIndex> load_parts(std::span<const uint8_t> graph, std::span<const uint8_t> data_head,
                                     uint64_t data_size) {
  ByteReader g(graph);
  auto desc = read_description(g);
  if (!desc) return core::fail(desc.error());
  auto data = read_data_header(data_head, data_size, *desc);
  if (!data) return core::fail(data.error());

  uint8_t n_blocks = 0;
  if (!g.read(n_blocks)) return core::fail("Invalid vector index file: truncated layer table");
  if (n_blocks > kLayers) return core::fail("Invalid vector index file: too many layer blocks");

  LoadedIndex ix;
  // Cannot lose bits: read_data_header has already bounded the dimension.
  ix.dim_ = static_cast<uint32_t>(desc->dim);
  auto walk = walk_points(g, *desc, n_blocks, *data, ix.ids_, ix.level_);
  if (!walk) return core::fail(walk.error());

  uint64_t e_id = 0;
  uint8_t e_layer = 0;
  int32_t e_rank = 0;
  if (!g.read(e_id) || !g.read(e_layer) || !g.read(e_rank))
    return core::fail("Invalid vector index file: truncated entry point");

  PointResolver resolve(*desc, n_blocks, *walk);
  // Must come before resolve_links, which looks neighbours up by id when the dump is not full.
  if (auto s = resolve.index_ids(ix.ids_); !s) return core::fail(s.error());
  auto links = resolve_links(graph, *desc, *walk, resolve, ix.level_);
  if (!links) return core::fail(links.error());
  ix.first_list_ = std::move(links->first_list);
  ix.list_start_ = std::move(links->list_start);
  ix.link_ids_ = std::move(links->link_ids);

  const size_t n = ix.ids_.size();
  // NaN and the null pointers below mean "not computed" and "not reached"; sq and vec test for
  // them to decide when to do the work.
  ix.sq_.assign(n, std::numeric_limits<double>::quiet_NaN());
  ix.at_.assign(n, nullptr);
  ix.zeros_.assign(ix.dim_, 0.0f);
  ix.record_bytes_ = kVectorRecordHeaderBytes + data->vec_bytes;

  // The entry point is found by layer and rank in either dump mode. An empty graph still has the
  // field, but it is not resolved, and search returns before using entry_.
  if (n > 0) {
    int64_t e = resolve.by_pair(e_layer, e_rank);
    if (e < 0) return core::fail("Invalid vector index file: entry point names no point");
    ix.entry_ = static_cast<uint32_t>(e);
  }
  return ix;
}

// file_ stays null, which is how reach knows to take records from memory. Data shorter than the
// header is passed on whole and fails as a truncated header.
core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, std::span<const uint8_t> data) {
  auto ix = load_parts(graph, data.first(std::min<size_t>(data.size(), kDataHeaderBytes)), data.size());
  if (ix) ix->data_ = data.data();
  return ix;
}

// The index keeps the address of `data`, so that object must neither move nor be destroyed while
// the index is searched.
core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, const OpenFile& data) {
  std::array<uint8_t, kDataHeaderBytes> head{};
  const size_t head_len = static_cast<size_t>(std::min<uint64_t>(data.size(), head.size()));
  if (!data.read_at(0, head.data(), head_len)) return core::fail("Invalid vector index file: cannot read data header");
  auto ix = load_parts(graph, std::span<const uint8_t>(head.data(), head_len), data.size());
  if (ix) ix->file_ = &data;
  return ix;
}

// The id must be the one the graph gives position p, which shows that both files list their points
// in the same order. For dimension 3 a record is 32 bytes and its length field must say 12.
bool LoadedIndex::header_ok(uint32_t p, const uint8_t* record) const {
  ByteReader r(std::span<const uint8_t>(record, kRecordHeader));
  uint32_t magic = 0;
  uint64_t id = 0, len = 0;
  r.read(magic);
  r.read(id);
  r.read(len);
  return magic == kDataMagic && id == ids_[p] && len == record_bytes_ - kRecordHeader;
}

// Stores its result in at_[p], so vec calls it once per point. For dimension 3, point 2's record
// starts at 12 + 2 * 32 = 76.
const float* LoadedIndex::reach(uint32_t p) const {
  // Offsets below lie inside the file: load checked its length against
  // every point's record.
  const uint64_t offset = kFirstRecord + p * record_bytes_;
  const uint8_t* record = nullptr;
  if (file_ == nullptr) {
    record = data_ + offset;
  } else {
    // chunk_used_ starts out as a full chunk, so the first read allocates one. A full chunk is
    // left in place and a new one added, never resized, because at_ holds pointers into it.
    if (chunk_used_ == kRecordsPerChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kRecordsPerChunk * record_bytes_));
      chunk_used_ = 0;
    }
    uint8_t* slot = chunks_.back().get() + chunk_used_ * record_bytes_;
    // A failed read does not advance chunk_used_, so the next point reuses the slot, and `record`
    // stays null.
    if (file_->read_at(offset, slot, static_cast<size_t>(record_bytes_))) {
      ++chunk_used_;
      record = slot;
    }
  }
  // The null test has to come first, as header_ok reads the record.
  if (record == nullptr || !header_ok(p, record)) corrupt_ = true;
  // Once damaged, the search's answer is thrown away; it runs on zeros.
  const float* v = corrupt_ ? zeros_.data() : reinterpret_cast<const float*>(record + kRecordHeader);
  at_[p] = v;
  return v;
}

// An index without points gives an empty result, not an error. Fewer than k points come back when
// the search finds fewer.
core::Result<std::vector<Candidate>> LoadedIndex::search(const float* q, size_t k) const {
  if (!has_entry()) return std::vector<Candidate>{};
  VisitedSet visited;
  auto found = search_knn(*this, q, dim_, entry_, level_[entry_], k, visited);
  // Tested only after the search, since the search itself is what reads the records. corrupt_ is
  // never cleared, so later searches on this index fail as well.
  if (corrupt_) return core::fail("Invalid vector index file: damaged vector record");
  return found;
}

}  // namespace vector::hnsw
