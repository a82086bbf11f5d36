#pragma once
// The HNSW graph under construction: points are inserted one at a time and
// keep their insertion position as their id.
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "vector/hnsw/format.hpp"
#include "vector/hnsw/search.hpp"

namespace vector::hnsw {

class Builder {
 public:
  // `seed` seeds the layer draw; `capacity` is a size hint.
  Builder(uint32_t dim, size_t capacity, uint64_t seed);

  // Inserts a vector of `dim` components; its id is the number of points
  // inserted before it.
  void insert(const float* v);

  size_t size() const { return level_.size(); }
  uint32_t dim() const { return dim_; }
  const float* vec(uint32_t p) const { return data_.data() + static_cast<size_t>(p) * dim_; }
  double sq(uint32_t p) const { return sq_[p]; }
  int top_layer(uint32_t p) const { return level_[p]; }
  int32_t rank(uint32_t p) const { return rank_[p]; }
  std::span<const uint32_t> links(uint32_t p, int layer) const;
  std::span<const float> link_distances(uint32_t p, int layer) const;
  // Points whose top layer is `layer`, in insertion order (their rank order).
  const std::vector<uint32_t>& members(int layer) const { return members_[layer]; }
  uint32_t entry() const { return entry_; }

 private:
  struct Upper {  // links of one point on one layer above 0
    std::vector<uint32_t> ids;
    std::vector<float> dists;
  };

  int draw_layer();
  void set_links(uint32_t p, int layer, const std::vector<Candidate>& chosen);
  void add_link(uint32_t p, int layer, Candidate c);
  std::vector<Candidate> select_neighbours(const std::vector<Candidate>& sorted, size_t m) const;
  size_t cap(int layer) const { return layer == 0 ? kMaxConnectionsLayer0 : kMaxConnections; }

  uint32_t dim_;
  std::vector<float> data_;
  std::vector<double> sq_;
  std::vector<uint8_t> level_;
  std::vector<int32_t> rank_;
  std::array<std::vector<uint32_t>, kLayers> members_;
  std::vector<uint32_t> l0_ids_;    // kMaxConnectionsLayer0 slots per point
  std::vector<float> l0_dists_;
  std::vector<uint8_t> l0_count_;
  std::vector<std::vector<Upper>> upper_;  // [p][layer - 1]
  uint32_t entry_ = 0;
  VisitedSet visited_;
  std::mt19937_64 rng_;
};

}  // namespace vector::hnsw
