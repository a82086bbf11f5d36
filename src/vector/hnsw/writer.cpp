/*
 * Writes a Builder's graph to a new graph file and its vectors to a new data file. The graph file
 * gets the description, one block per layer and the entry point. Each point's vector record is
 * written together with its graph record, so both files hold the points in the same order, which
 * the loader needs to find a vector by position.
 */
#include "vector/hnsw/writer.hpp"

#include <algorithm>

#include "vector/file_out.hpp"
#include "vector/hnsw/format.hpp"

namespace vector::hnsw {
namespace fs = std::filesystem;
using vector::FileOut;
namespace {

void write_description(FileOut& g, const Builder& b) {
  // Order and width of the fields must match read_description; the casts fix the width on disk.
  g.put(kDescriptionMagic);
  g.put(kDumpModeFull);
  g.put(static_cast<uint8_t>(kMaxConnections));
  g.put(kLevelScale);
  g.put(static_cast<uint8_t>(kLayers));
  g.put(kConstructionBreadth);
  g.put(static_cast<uint64_t>(b.size()));
  g.put(static_cast<uint64_t>(b.dim()));
  g.put(static_cast<uint64_t>(kDistanceName.size()));
  g.write(kDistanceName.data(), kDistanceName.size());
  g.put(static_cast<uint64_t>(kElementTypeName.size()));
  g.write(kElementTypeName.data(), kElementTypeName.size());
}

// One point record to the graph file and its vector record to the data file.
void write_point(FileOut& g, FileOut& d, const Builder& b, uint32_t p, std::vector<Candidate>& scratch) {
  const int top = b.top_layer(p);
  g.put(kPointMagic);
  g.put(static_cast<uint64_t>(p));
  g.put(static_cast<uint8_t>(top));
  g.put(b.rank(p));
  for (int l = 0; l < kLayers; ++l) {
    // Every record carries kLayers counts, so layers above the point's top get a zero.
    if (l > top) {
      g.put(uint64_t{0});
      continue;
    }
    auto ids = b.links(p, l);
    auto dists = b.link_distances(p, l);
    scratch.clear();
    for (size_t i = 0; i < ids.size(); ++i) scratch.push_back({dists[i], ids[i]});
    // Nearest first, which spares the loader its own sort.
    std::stable_sort(scratch.begin(), scratch.end(),
                     [](const Candidate& x, const Candidate& y) { return x.dist < y.dist; });
    g.put(static_cast<uint64_t>(scratch.size()));
    for (const auto& c : scratch) {
      g.put(static_cast<uint64_t>(c.id));
      // The loader finds a neighbour by this layer and rank, not by the id.
      g.put(static_cast<uint8_t>(b.top_layer(c.id)));
      g.put(b.rank(c.id));
      g.put(c.dist);
    }
  }
  d.put(kDataMagic);
  d.put(static_cast<uint64_t>(p));
  // Length in bytes: 12 for dimension 3.
  d.put(static_cast<uint64_t>(b.dim()) * 4);
  d.write(b.vec(p), static_cast<size_t>(b.dim()) * sizeof(float));
}

}  // namespace

core::Status write_index(const Builder& b, const fs::path& graph, const fs::path& data) {
  auto g = FileOut::create_new(graph);
  if (!g) return core::fail(g.error());
  auto d = FileOut::create_new(data);
  if (!d) return core::fail(d.error());
  write_description(*g, b);
  d->put(kDataMagic);
  d->put(static_cast<uint64_t>(b.dim()));
  g->put(static_cast<uint8_t>(kLayers));
  std::vector<Candidate> scratch;
  for (int l = 0; l < kLayers; ++l) {
    const auto& members = b.members(l);
    g->put(kLayerMagic);
    g->put(static_cast<uint64_t>(members.size()));
    // The loader requires each point's rank to equal its place in this block.
    for (uint32_t p : members) write_point(*g, *d, b, p, scratch);
  }
  const uint32_t e = b.entry();
  g->put(static_cast<uint64_t>(e));
  g->put(static_cast<uint8_t>(b.top_layer(e)));
  g->put(b.rank(e));
  // Both files are finished before either result is returned; the graph's error comes first.
  auto gs = g->finish();
  auto ds = d->finish();
  if (!gs) return gs;
  return ds;
}


}  // namespace vector::hnsw
