#pragma once
// Exact nearest neighbours by cosine score over every vector: the
// reference that the HNSW recall is measured against.
#include <cstdint>
#include <vector>

#include "vector/hnsw/hnsw.hpp"

namespace vector {

// Up to k (index, score) pairs, highest score first, ties by lower index.
std::vector<hnsw::ScoredId> brute_force_top_k(const std::vector<std::vector<float>>& vectors,
                                              const std::vector<float>& query, size_t k);

}  // namespace vector
