/*
 * Generates vectors for tests to index and query, from seeds alone, so a run can be repeated.
 * random_vectors draws independent normal components; the two clustered generators use it for
 * centres and, in the latent form, a basis, then add their own spread. The distributions belong to
 * the standard library, so the exact floats can differ between implementations.
 */
#pragma once
// Reproducible synthetic embeddings for the vector tests.
#include <random>
#include <vector>

namespace vector_test {

inline std::vector<std::vector<float>> random_vectors(size_t n, size_t dim, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  std::vector<std::vector<float>> out(n, std::vector<float>(dim));
  for (auto& v : out)
    for (auto& x : v) x = nd(rng);
  return out;
}

// Points scattered around `clusters` random centres.
inline std::vector<std::vector<float>> clustered_vectors(size_t n, size_t dim, size_t clusters, float spread,
                                                         uint64_t seed) {
  // Altering the seed gives the centres another random stream than the points below. clusters must
  // be at least 1, or clusters - 1 wraps.
  auto centres = random_vectors(clusters, dim, seed ^ 0x9e3779b97f4a7c15ull);
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> nd(0.0f, spread);
  std::uniform_int_distribution<size_t> pick(0, clusters - 1);
  std::vector<std::vector<float>> out(n, std::vector<float>(dim));
  for (auto& v : out) {
    const auto& c = centres[pick(rng)];
    for (size_t i = 0; i < dim; ++i) v[i] = c[i] + nd(rng);
  }
  return out;
}

// Embedding-like data: clusters in a 32-dimensional latent space, mapped
// linearly into `dim` dimensions, plus a little isotropic noise.
inline std::vector<std::vector<float>> latent_clustered_vectors(size_t n, size_t dim, size_t clusters,
                                                                uint64_t seed, uint64_t data_seed) {
  const size_t latent = 32;
  // Centres and basis depend on seed alone, so calls with another data_seed draw new points from
  // the same clusters.
  auto centres = random_vectors(clusters, latent, seed ^ 0x51ed2701ull);
  auto basis = random_vectors(dim, latent, seed ^ 0xb5297a4dull);
  std::mt19937_64 rng(data_seed);
  std::normal_distribution<float> spread(0.0f, 0.5f), noise(0.0f, 0.05f);
  std::uniform_int_distribution<size_t> pick(0, clusters - 1);
  std::vector<std::vector<float>> out(n, std::vector<float>(dim));
  std::vector<float> z(latent);
  for (auto& v : out) {
    const auto& c = centres[pick(rng)];
    for (size_t j = 0; j < latent; ++j) z[j] = c[j] + spread(rng);
    for (size_t i = 0; i < dim; ++i) {
      float x = noise(rng);
      // v[i] becomes noise plus the dot product of basis row i with z.
      for (size_t j = 0; j < latent; ++j) x += basis[i][j] * z[j];
      v[i] = x;
    }
  }
  return out;
}

}  // namespace vector_test
