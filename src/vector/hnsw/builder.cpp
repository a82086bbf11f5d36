/*
 * Grows a layered neighbour graph one point at a time. insert appends the point's data, descends
 * from the entry point towards the new point's top layer, then on each shared layer searches,
 * picks neighbours and links in both directions through set_links and add_link. Layer 0 links sit
 * in flat arrays with fixed slots per point, higher layers in per-point lists. The parallel arrays
 * are indexed by point id and must grow together.
 */
#include "vector/hnsw/builder.hpp"

#include <cmath>
#include <cstring>

namespace vector::hnsw {

Builder::Builder(uint32_t dim, size_t capacity, uint64_t seed) : dim_(dim), rng_(seed) {
  data_.reserve(capacity * dim);
  sq_.reserve(capacity);
  level_.reserve(capacity);
  rank_.reserve(capacity);
  l0_ids_.reserve(capacity * kMaxConnectionsLayer0);
  l0_dists_.reserve(capacity * kMaxConnectionsLayer0);
  l0_count_.reserve(capacity);
  upper_.reserve(capacity);
}

// Takes floor(-ln u / ln 16), so about 15 in 16 points stay on layer 0: u = 0.5 gives 0.25, layer
// 0, and u = 0.05 gives 1.08, layer 1. A result out of range, such as the infinity from u = 0, is
// replaced by a uniform draw.
int Builder::draw_layer() {
  double u = static_cast<double>(rng_() >> 11) * 0x1.0p-53;  // [0, 1)
  double l = std::floor(-std::log(u) * kLevelScale);
  if (!(l < kLayers)) return static_cast<int>(rng_() % kLayers);
  return static_cast<int>(l);
}

// The span points into the link storage, so a later insert or relink can invalidate it. A layer
// above 0 must not exceed the point's top layer.
std::span<const uint32_t> Builder::links(uint32_t p, int layer) const {
  if (layer == 0) return {l0_ids_.data() + static_cast<size_t>(p) * kMaxConnectionsLayer0, l0_count_[p]};
  return upper_[p][layer - 1].ids;
}

std::span<const float> Builder::link_distances(uint32_t p, int layer) const {
  if (layer == 0) return {l0_dists_.data() + static_cast<size_t>(p) * kMaxConnectionsLayer0, l0_count_[p]};
  return upper_[p][layer - 1].dists;
}

void Builder::set_links(uint32_t p, int layer, const std::vector<Candidate>& chosen) {
  if (layer == 0) {
    size_t base = static_cast<size_t>(p) * kMaxConnectionsLayer0;
    for (size_t i = 0; i < chosen.size(); ++i) {
      l0_ids_[base + i] = chosen[i].id;
      l0_dists_[base + i] = chosen[i].dist;
    }
    l0_count_[p] = static_cast<uint8_t>(chosen.size());
    return;
  }
  Upper& u = upper_[p][layer - 1];
  u.ids.clear();
  u.dists.clear();
  for (const auto& c : chosen) {
    u.ids.push_back(c.id);
    u.dists.push_back(c.dist);
  }
}

// Keeps a candidate only when it is nearer to the base point than to every
// neighbour kept before it (candidates come nearest first).
std::vector<Candidate> Builder::select_neighbours(const std::vector<Candidate>& sorted, size_t m) const {
  if (sorted.size() <= m) return sorted;
  std::vector<Candidate> kept;
  kept.reserve(m);
  for (const auto& c : sorted) {
    if (kept.size() >= m) break;
    bool good = true;
    const float* cv = vec(c.id);
    for (const auto& k : kept) {
      float d = cosine_from_parts(dot_f64(cv, vec(k.id), dim_), sq_[c.id], sq_[k.id]);
      // A candidate 0.30 from the base is dropped when a kept neighbour lies 0.20 from it, which
      // spreads the links out.
      if (d < c.dist) {
        good = false;
        break;
      }
    }
    if (good) kept.push_back(c);
  }
  return kept;
}

void Builder::add_link(uint32_t p, int layer, Candidate c) {
  auto ids = links(p, layer);
  size_t limit = cap(layer);
  if (ids.size() < limit) {
    if (layer == 0) {
      size_t base = static_cast<size_t>(p) * kMaxConnectionsLayer0;
      l0_ids_[base + ids.size()] = c.id;
      l0_dists_[base + ids.size()] = c.dist;
      ++l0_count_[p];
    } else {
      upper_[p][layer - 1].ids.push_back(c.id);
      upper_[p][layer - 1].dists.push_back(c.dist);
    }
    return;
  }
  auto dists = link_distances(p, layer);
  std::vector<Candidate> pool;
  pool.reserve(ids.size() + 1);
  for (size_t i = 0; i < ids.size(); ++i) pool.push_back({dists[i], ids[i]});
  // The newcomer competes with the full list, 17 candidates above layer 0 or 33 on it, and may
  // lose, so links need not be mutual.
  pool.push_back(c);
  std::sort(pool.begin(), pool.end(), [](const Candidate& a, const Candidate& b) { return a.dist < b.dist; });
  set_links(p, layer, select_neighbours(pool, limit));
}

void Builder::insert(const float* v) {
  const auto p = static_cast<uint32_t>(level_.size());
  const int level = draw_layer();
  data_.insert(data_.end(), v, v + dim_);
  sq_.push_back(sum_sq_f64(v, dim_));
  level_.push_back(static_cast<uint8_t>(level));
  rank_.push_back(static_cast<int32_t>(members_[level].size()));
  members_[level].push_back(p);
  l0_ids_.resize(l0_ids_.size() + kMaxConnectionsLayer0);
  l0_dists_.resize(l0_dists_.size() + kMaxConnectionsLayer0);
  l0_count_.push_back(0);
  upper_.emplace_back(static_cast<size_t>(level));
  if (p == 0) {
    entry_ = 0;
    return;
  }

  // Taken after data_ has grown, since growth may move the storage that vec points into.
  const Probe q{vec(p), sq_[p], dim_};
  const int top = level_[entry_];
  Candidate cur{probe_distance(*this, q, entry_), entry_};
  for (int l = top; l > level; --l) cur = greedy_closest(*this, q, cur, l);
  // A point drawn at level 3 over a top of 1 links on layers 1 and 0 only, then becomes the entry
  // point.
  for (int l = std::min(level, top); l >= 0; --l) {
    auto found = search_layer(*this, q, cur, l, kConstructionBreadth, visited_);
    std::erase_if(found, [p](const Candidate& c) { return c.id == p; });
    // At most 16 are chosen even on layer 0, whose 32 slots leave room for links back from later
    // points.
    auto chosen = select_neighbours(found, kMaxConnections);
    set_links(p, l, chosen);
    for (const auto& c : chosen) add_link(c.id, l, {c.dist, p});
    if (!found.empty()) cur = found.front();
  }
  if (level > top) entry_ = p;
}

}  // namespace vector::hnsw
