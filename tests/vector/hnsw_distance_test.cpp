// The vector kernels against a plain loop: every length around the SIMD
// step sizes, so each kernel's tail handling is exercised.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "vector/hnsw/distance.hpp"

namespace {

double plain_dot(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i] * b[i]);
  return s;
}

// Every kernel this processor runs, not only the one in use.
TEST(VectorDistance, EveryDotKernelMatchesPlainLoopAtEveryStepBoundary) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (size_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 1023, 1024, 1025}) {
    std::vector<float> a(n), b(n);
    for (auto& x : a) x = dist(rng);
    for (auto& x : b) x = dist(rng);
    const double want = plain_dot(a, b);
    // The sums may be taken in another order: equal up to double rounding.
    const double tol = 1e-12 * (1.0 + std::fabs(want));
    EXPECT_NEAR(vector::hnsw::dot_f64(a.data(), b.data(), n), want, tol) << "n=" << n;
    for (const auto& k : vector::hnsw::dot_kernels()) EXPECT_NEAR(k.dot(a.data(), b.data(), n), want, tol) << k.name << " n=" << n;
  }
}

TEST(VectorDistance, CosineOfParallelOppositeAndZeroVectors) {
  const std::vector<float> a{1, 2, 3}, twice{2, 4, 6}, opposite{-1, -2, -3}, zero{0, 0, 0};
  EXPECT_FLOAT_EQ(vector::hnsw::cosine_distance(a.data(), twice.data(), 3), 0.0f);
  EXPECT_FLOAT_EQ(vector::hnsw::cosine_distance(a.data(), opposite.data(), 3), 2.0f);
  EXPECT_FLOAT_EQ(vector::hnsw::cosine_distance(a.data(), zero.data(), 3), 0.0f);
}

}  // namespace
