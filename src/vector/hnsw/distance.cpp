/*
 * Sums the products of two float arrays with the widest instruction set the processor offers among
 * three. supported_kernels lists the usable kernels, kDot keeps the first, and dot_f64 forwards to
 * it. The kernels multiply in single precision, widen to double, add into four accumulators and
 * leave the remainder to dot_scalar_tail. They add in different orders, so the last bits of a
 * result may differ between machines.
 */
#include "vector/hnsw/distance.hpp"

#include <immintrin.h>

namespace vector::hnsw {
namespace {

double dot_scalar_tail(const float* a, const float* b, size_t i, size_t n, double acc) {
  // Multiplied as float before widening, so the tail rounds each product as the vector lanes do.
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
    // _mm_cvtps_pd converts only the two low floats, so movehl first brings the upper pair down.
    acc1 = _mm_add_pd(acc1, _mm_cvtps_pd(_mm_movehl_ps(p0, p0)));
    acc2 = _mm_add_pd(acc2, _mm_cvtps_pd(p1));
    acc3 = _mm_add_pd(acc3, _mm_cvtps_pd(_mm_movehl_ps(p1, p1)));
  }
  __m128d s = _mm_add_pd(_mm_add_pd(acc0, acc1), _mm_add_pd(acc2, acc3));
  double lanes[2];
  _mm_storeu_pd(lanes, s);
  return dot_scalar_tail(a, b, i, n, lanes[0] + lanes[1]);
}

// The target attribute lets the compiler emit AVX2 for this function, so it may run only where
// supported_kernels has found that feature. With n = 30, the first loop takes 16 elements, the
// second 8 and the tail 6.
__attribute__((target("avx2"))) double dot_avx2(const float* a, const float* b, size_t n) {
  __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
  __m256d acc2 = _mm256_setzero_pd(), acc3 = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    __m256 p1 = _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    // A 256-bit register holds four doubles, so the low and high halves of the eight products go
    // to separate accumulators.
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

// 32 float products per step, widened into four 8-wide double accumulators.
// The zero-masked conversion keeps GCC's headers from reading an undefined
// register (a false -Wuninitialized).
__attribute__((target("avx512f"))) double dot_avx512(const float* a, const float* b, size_t n) {
  __m512d acc0 = _mm512_setzero_pd(), acc1 = _mm512_setzero_pd();
  __m512d acc2 = _mm512_setzero_pd(), acc3 = _mm512_setzero_pd();
  const __mmask8 all = 0xFF;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    __m256 p1 = _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    __m256 p2 = _mm256_mul_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16));
    __m256 p3 = _mm256_mul_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24));
    acc0 = _mm512_add_pd(acc0, _mm512_maskz_cvtps_pd(all, p0));
    acc1 = _mm512_add_pd(acc1, _mm512_maskz_cvtps_pd(all, p1));
    acc2 = _mm512_add_pd(acc2, _mm512_maskz_cvtps_pd(all, p2));
    acc3 = _mm512_add_pd(acc3, _mm512_maskz_cvtps_pd(all, p3));
  }
  // Leftover groups of eight all go into acc0: n = 45 is split into 32, 8 and a tail of 5.
  for (; i + 8 <= n; i += 8) {
    __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    acc0 = _mm512_add_pd(acc0, _mm512_maskz_cvtps_pd(all, p0));
  }
  __m512d s = _mm512_add_pd(_mm512_add_pd(acc0, acc1), _mm512_add_pd(acc2, acc3));
  double lanes[8];
  _mm512_storeu_pd(lanes, s);
  double sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  return dot_scalar_tail(a, b, i, n, sum);
}

std::vector<DotKernel> supported_kernels() {
  // Sets up the processor feature data first, since kDot's initialiser calls this function during
  // static initialisation.
  __builtin_cpu_init();
  std::vector<DotKernel> out;
  // Order matters because the front entry is the one dot_f64 runs. SSE2 is added without a check,
  // so the list is not empty.
  if (__builtin_cpu_supports("avx512f")) out.push_back({"avx512", dot_avx512});
  if (__builtin_cpu_supports("avx2")) out.push_back({"avx2", dot_avx2});
  out.push_back({"sse2", dot_sse2});
  return out;
}

using DotFn = double (*)(const float*, const float*, size_t);

// Chosen once for the machine; never changes afterwards.
const DotFn kDot = supported_kernels().front().dot;

}  // namespace

std::vector<DotKernel> dot_kernels() { return supported_kernels(); }

double dot_f64(const float* a, const float* b, size_t n) { return kDot(a, b, n); }

}  // namespace vector::hnsw
