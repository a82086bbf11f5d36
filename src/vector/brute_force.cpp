/*
 * Scores each stored vector of the query's length with the index's own distance functions, then
 * orders just the best k.
 */
#include "vector/brute_force.hpp"

#include <algorithm>

#include "vector/hnsw/distance.hpp"

namespace vector {

std::vector<hnsw::ScoredId> brute_force_top_k(const std::vector<std::vector<float>>& vectors,
                                              const std::vector<float>& query, size_t k) {
  std::vector<hnsw::ScoredId> all;
  all.reserve(vectors.size());
  const double qsq = hnsw::sum_sq_f64(query.data(), query.size());
  for (size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    // A skipped vector still uses up its index, so the returned ids are positions in `vectors`.
    if (v.size() != query.size()) continue;
    float d = hnsw::cosine_from_parts(hnsw::dot_f64(query.data(), v.data(), v.size()), qsq,
                                      hnsw::sum_sq_f64(v.data(), v.size()));
    all.push_back({i, hnsw::score_of(d)});
  }
  auto better = [](const hnsw::ScoredId& a, const hnsw::ScoredId& b) {
    return a.score != b.score ? a.score > b.score : a.hnsw_id < b.hnsw_id;
  };
  // Clamped after the length filter because partial_sort's middle must not pass the end: k = 10
  // with 3 scored vectors returns 3.
  k = std::min(k, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(), better);
  all.resize(k);
  return all;
}

}  // namespace vector
