// The staged upload's commit for a book the size of a long novel: 6,726
// chunks of dimension 1024 staged through the append path, then committed
// (chunk lines read back, the HNSW index built and written, the rows
// replaced). The index build alone is measured on the same vectors, so the
// rest of the commit shows as the difference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "vector/hnsw/builder.hpp"
#include "vector/hnsw/distance.hpp"
#include "vector/stage.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kDim = 1024;
constexpr size_t kChunks = 6726;
constexpr size_t kSlice = 12;

// Embedding-like vectors: a few clusters with spread, unit length not assumed.
std::vector<std::vector<float>> book_vectors() {
  std::mt19937_64 rng(42);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  std::vector<std::vector<float>> centres(40, std::vector<float>(kDim));
  for (auto& c : centres)
    for (auto& x : c) x = nd(rng);
  std::uniform_int_distribution<size_t> pick(0, centres.size() - 1);
  std::vector<std::vector<float>> out(kChunks, std::vector<float>(kDim));
  for (auto& v : out) {
    const auto& c = centres[pick(rng)];
    for (int i = 0; i < kDim; ++i) v[i] = c[i] + 0.6f * nd(rng);
  }
  return out;
}

fs::path fresh_dir() { return bench::scratch_dir("commit"); }

void stage_book(const core::AppState& state, const std::vector<std::vector<float>>& vectors) {
  if (!vector::stage_begin(state, {"bench-book", "baai/bge-m3", kDim})) std::abort();
  std::string text(480, 'x');
  for (size_t start = 0; start < vectors.size(); start += kSlice) {
    vector::VectorStageAppendArgs a{"bench-book", "baai/bge-m3", kDim, {}};
    for (size_t i = start; i < std::min(vectors.size(), start + kSlice); ++i) {
      vector::VectorChunkInput c;
      c.chapter_key = "OEBPS/ch" + std::to_string(i / 34) + ".xhtml";
      c.chapter_title = "Chapter";
      c.cfi = "epubcfi(/6/4!/4/2/" + std::to_string(i) + ")";
      c.text = text;
      c.text_hash = "0123abcd";
      c.vector = vectors[i];
      a.chunks.push_back(std::move(c));
    }
    if (!vector::stage_append(state, a)) std::abort();
  }
}

void BM_StageCommit(benchmark::State& st) {
  const auto vectors = book_vectors();
  const fs::path dir = fresh_dir();
  const auto state = core::AppState::from_app_data_dir(dir);
  for (auto _ : st) {
    st.PauseTiming();
    stage_book(state, vectors);
    st.ResumeTiming();
    auto r = vector::stage_commit(state, {"bench-book"});
    if (!r) st.SkipWithError(r.error().c_str());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_IndexBuildOnly(benchmark::State& st) {
  const auto vectors = book_vectors();
  for (auto _ : st) {
    vector::hnsw::Builder b(kDim, vectors.size(), 7);
    for (const auto& v : vectors) b.insert(v.data());
    benchmark::DoNotOptimize(b.entry());
  }
}

BENCHMARK(BM_StageCommit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexBuildOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One distance kernel on two 1024-component vectors, each in cache.
void BM_DotKernel(benchmark::State& st) {
  const auto kernels = vector::hnsw::dot_kernels();
  const auto idx = static_cast<size_t>(st.range(0));
  if (idx >= kernels.size()) {
    st.SkipWithError("kernel not supported here");
    return;
  }
  std::vector<float> a(kDim, 0.5f), b(kDim, 0.25f);
  for (auto _ : st) benchmark::DoNotOptimize(kernels[idx].dot(a.data(), b.data(), kDim));
  st.SetLabel(kernels[idx].name);
}

BENCHMARK(BM_DotKernel)->DenseRange(0, 2);

}  // namespace
