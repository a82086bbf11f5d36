#include "vector/hnsw/distance.hpp"

#include <immintrin.h>

namespace vector::hnsw {
namespace {

double dot_scalar_tail(const float* a, const float* b, size_t i, size_t n, double acc) {
  for (; i < n; ++i) acc += static_cast<double>(a[i] * b[i]);
  return acc;
}

// Baseline x86-64 (SSE2): 4 float products per step, widened to doubles.
double dot_sse2(const float* a, const float* b, size_t n) {
  __m128d acc0 = _mm_setzero_pd(), acc1 = _mm_setzero_pd();
  __m128d acc2 = _mm_setzero_pd(), acc3 = _mm_setzero_pd();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 p0 = _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
    __m128 p1 = _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4));
    acc0 = _mm_add_pd(acc0, _mm_cvtps_pd(p0));
    acc1 = _mm_add_pd(acc1, _mm_cvtps_pd(_mm_movehl_ps(p0, p0)));
    acc2 = _mm_add_pd(acc2, _mm_cvtps_pd(p1));
    acc3 = _mm_add_pd(acc3, _mm_cvtps_pd(_mm_movehl_ps(p1, p1)));
  }
  __m128d s = _mm_add_pd(_mm_add_pd(acc0, acc1), _mm_add_pd(acc2, acc3));
  double lanes[2];
  _mm_storeu_pd(lanes, s);
  return dot_scalar_tail(a, b, i, n, lanes[0] + lanes[1]);
}

__attribute__((target("avx2"))) double dot_avx2(const float* a, const float* b, size_t n) {
  __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
  __m256d acc2 = _mm256_setzero_pd(), acc3 = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    __m256 p1 = _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    acc0 = _mm256_add_pd(acc0, _mm256_cvtps_pd(_mm256_castps256_ps128(p0)));
    acc1 = _mm256_add_pd(acc1, _mm256_cvtps_pd(_mm256_extractf128_ps(p0, 1)));
    acc2 = _mm256_add_pd(acc2, _mm256_cvtps_pd(_mm256_castps256_ps128(p1)));
    acc3 = _mm256_add_pd(acc3, _mm256_cvtps_pd(_mm256_extractf128_ps(p1, 1)));
  }
  for (; i + 8 <= n; i += 8) {
    __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    acc0 = _mm256_add_pd(acc0, _mm256_cvtps_pd(_mm256_castps256_ps128(p0)));
    acc1 = _mm256_add_pd(acc1, _mm256_cvtps_pd(_mm256_extractf128_ps(p0, 1)));
  }
  __m256d s = _mm256_add_pd(_mm256_add_pd(acc0, acc1), _mm256_add_pd(acc2, acc3));
  double lanes[4];
  _mm256_storeu_pd(lanes, s);
  return dot_scalar_tail(a, b, i, n, (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
}

using DotFn = double (*)(const float*, const float*, size_t);

DotFn pick_dot() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? dot_avx2 : dot_sse2;
}

// Chosen once for the machine; never changes afterwards.
const DotFn kDot = pick_dot();

}  // namespace

double dot_f64(const float* a, const float* b, size_t n) { return kDot(a, b, n); }

}  // namespace vector::hnsw
