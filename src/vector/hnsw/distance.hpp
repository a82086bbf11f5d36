#pragma once
// Cosine distance of the vector index: products in single precision, the
// three sums in double precision, d = 1 - dot / sqrt(|a|^2 |b|^2), raised
// to 0 when negative, 0 when either vector is all zeros.
#include <cstddef>
#include <vector>

namespace vector::hnsw {

// Σ a[i]*b[i], each product rounded to float, summed in double.
double dot_f64(const float* a, const float* b, size_t n);
// One implementation of dot_f64 for an instruction set.
struct DotKernel {
  const char* name;
  double (*dot)(const float* a, const float* b, size_t n);
};
// The implementations this processor can run, the one dot_f64 uses first.
std::vector<DotKernel> dot_kernels();

// Σ a[i]*a[i], each square rounded to float, summed in double.
inline double sum_sq_f64(const float* a, size_t n) { return dot_f64(a, a, n); }

// The distance from the dot product and the two sums of squares.
inline float cosine_from_parts(double dot, double sa, double sb) {
  if (sa == 0.0 || sb == 0.0) return 0.0f;
  double d = 1.0 - dot / __builtin_sqrt(sa * sb);
  if (d < 0.0) d = 0.0;
  return static_cast<float>(d);
}

inline float cosine_distance(const float* a, const float* b, size_t n) {
  return cosine_from_parts(dot_f64(a, b, n), sum_sq_f64(a, n), sum_sq_f64(b, n));
}

// Similarity score of a distance: 1 - d clamped to [-1, 1].
inline float score_of(float d) {
  float s = 1.0f - d;
  if (s < -1.0f) return -1.0f;
  if (s > 1.0f) return 1.0f;
  return s;
}

}  // namespace vector::hnsw
