#pragma once
// The two searches of an HNSW graph, shared by construction and queries.
// A graph type G provides:
//   double sq(uint32_t p)                      sum of squares of point p
//   const float* vec(uint32_t p)               its components
//   std::span<const uint32_t> links(p, layer)  its neighbours on a layer
//   size_t size()                              number of points
#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vector/hnsw/distance.hpp"

namespace vector::hnsw {

struct Candidate {
  float dist;
  uint32_t id;
};

// Marks points seen by one search; cleared in O(1) by a new generation.
class VisitedSet {
 public:
  void prepare(size_t n) {
    if (marks_.size() < n) marks_.resize(n, 0);
    if (++gen_ == 0) {
      std::fill(marks_.begin(), marks_.end(), 0);
      gen_ = 1;
    }
  }
  // True when `p` was not seen before in this search.
  bool visit(uint32_t p) {
    if (marks_[p] == gen_) return false;
    marks_[p] = gen_;
    return true;
  }

 private:
  std::vector<uint32_t> marks_;
  uint32_t gen_ = 0;
};

// A query vector with its sum of squares, measured against graph points.
struct Probe {
  const float* v;
  double sq;
  size_t dim;
};

template <class G>
float probe_distance(const G& g, const Probe& q, uint32_t p) {
  return cosine_from_parts(dot_f64(q.v, g.vec(p), q.dim), q.sq, g.sq(p));
}

// Greedy walk on one upper layer: moves to a nearer neighbour while there is one.
template <class G>
Candidate greedy_closest(const G& g, const Probe& q, Candidate cur, int layer) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (uint32_t e : g.links(cur.id, layer)) {
      float d = probe_distance(g, q, e);
      if (d < cur.dist) {
        cur = {d, e};
        changed = true;
      }
    }
  }
  return cur;
}

struct NearerFirst {  // min-heap on distance
  bool operator()(const Candidate& a, const Candidate& b) const { return a.dist > b.dist; }
};
struct FartherFirst {  // max-heap on distance
  bool operator()(const Candidate& a, const Candidate& b) const { return a.dist < b.dist; }
};

// Best-first search on one layer from `entry` with breadth `ef`. Returns the
// nearest points found, nearest first.
template <class G>
std::vector<Candidate> search_layer(const G& g, const Probe& q, Candidate entry, int layer, size_t ef,
                                    VisitedSet& visited) {
  visited.prepare(g.size());
  std::vector<Candidate> frontier;  // min-heap
  std::vector<Candidate> best;      // max-heap, at most ef
  frontier.reserve(ef * 2);
  best.reserve(ef + 1);
  visited.visit(entry.id);
  frontier.push_back(entry);
  best.push_back(entry);
  float bound = entry.dist;
  while (!frontier.empty()) {
    Candidate c = frontier.front();
    if (c.dist > bound && best.size() >= ef) break;
    std::pop_heap(frontier.begin(), frontier.end(), NearerFirst{});
    frontier.pop_back();
    auto nbrs = g.links(c.id, layer);
    for (size_t i = 0; i < nbrs.size(); ++i) {
      uint32_t e = nbrs[i];
      if (i + 1 < nbrs.size()) __builtin_prefetch(g.vec(nbrs[i + 1]));
      if (!visited.visit(e)) continue;
      float d = probe_distance(g, q, e);
      if (best.size() < ef || d < bound) {
        frontier.push_back({d, e});
        std::push_heap(frontier.begin(), frontier.end(), NearerFirst{});
        best.push_back({d, e});
        std::push_heap(best.begin(), best.end(), FartherFirst{});
        if (best.size() > ef) {
          std::pop_heap(best.begin(), best.end(), FartherFirst{});
          best.pop_back();
        }
        bound = best.front().dist;
      }
    }
  }
  std::sort_heap(best.begin(), best.end(), FartherFirst{});  // ascending distance
  return best;
}

// The k nearest points to `q` (dim components): greedy descent from the
// entry point through the layers above 0, then a best-first search of
// layer 0 with breadth max(k, 80). Nearest first.
template <class G>
std::vector<Candidate> search_knn(const G& g, const float* q, size_t dim, uint32_t entry, int entry_layer,
                                  size_t k, VisitedSet& visited) {
  if (g.size() == 0 || k == 0) return {};
  const Probe probe{q, sum_sq_f64(q, dim), dim};
  Candidate cur{probe_distance(g, probe, entry), entry};
  for (int l = entry_layer; l > 0; --l) cur = greedy_closest(g, probe, cur, l);
  auto found = search_layer(g, probe, cur, 0, std::max<size_t>(k, 80), visited);
  if (found.size() > k) found.resize(k);
  return found;
}

}  // namespace vector::hnsw
