// The per-book HNSW index against Debian's hnswlib (same M = 16, efC = 200,
// ef = 80, cosine through inner product on normalised copies) and brute
// force: build time, query latency, load + query per call (every call
// reads the files again, as the commands and tool servers do), and
// recall@10 against brute force. Synthetic embedding-like data: clusters
// in a 32-dimensional latent space mapped linearly to d dimensions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// hnswlib picks its distance kernels from the compiler's target macros;
// give it AVX2 so that the baseline uses its fastest kernels on this CPU.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include <hnswlib/hnswlib.h>
#pragma GCC pop_options

#include "vector/brute_force.hpp"
#include "vector/hnsw/builder.hpp"
#include "vector/hnsw/hnsw.hpp"
#include "vector/hnsw/loaded_index.hpp"
#include "vector/hnsw/mapped_file.hpp"
#include "vector/hnsw/writer.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using Vectors = std::vector<std::vector<float>>;

constexpr int kDim = 1024;
// BM_QueryOwn and BM_QueryHnswlib run 2,000 iterations, so each of the 200 queries is asked ten
// times and weighs the same in the recall.
constexpr size_t kQueries = 200;

Vectors random_vectors(size_t n, size_t dim, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  Vectors out(n, std::vector<float>(dim));
  for (auto& v : out)
    for (auto& x : v) x = nd(rng);
  return out;
}

// centres and basis come from the fixed seeds 77 and 78, so sets made with different data_seed
// values share the same clusters and the same linear map. Otherwise the queries would lie in
// another subspace than the base vectors.
Vectors embedding_like(size_t n, size_t dim, uint64_t data_seed) {
  const size_t latent = 32, clusters = 50;
  auto centres = random_vectors(clusters, latent, 77);
  auto basis = random_vectors(dim, latent, 78);
  std::mt19937_64 rng(data_seed);
  std::normal_distribution<float> spread(0.0f, 0.5f), noise(0.0f, 0.05f);
  std::uniform_int_distribution<size_t> pick(0, clusters - 1);
  Vectors out(n, std::vector<float>(dim));
  std::vector<float> z(latent);
  for (auto& v : out) {
    const auto& c = centres[pick(rng)];
    for (size_t j = 0; j < latent; ++j) z[j] = c[j] + spread(rng);
    // Each component is one basis row times z, plus noise. With 32 terms of variance about 1.25
    // the signal has a spread near 6.3, so noise of 0.05 hardly moves the neighbours.
    for (size_t i = 0; i < dim; ++i) {
      float x = noise(rng);
      for (size_t j = 0; j < latent; ++j) x += basis[i][j] * z[j];
      v[i] = x;
    }
  }
  return out;
}

struct Dataset {
  Vectors base, queries;
  std::vector<std::set<uint64_t>> truth;  // brute-force top 10 per query
};

// Built on the first call for an (n, dim) pair and kept until the program ends, so benchmarks of
// one size share vectors and truth. Callers ask for it before their timed loop, which keeps the
// brute-force pass out of the figures.
const Dataset& dataset(size_t n, size_t dim) {
  static std::map<std::pair<size_t, size_t>, std::unique_ptr<Dataset>> cache;
  auto& slot = cache[{n, dim}];
  if (!slot) {
    slot = std::make_unique<Dataset>();
    slot->base = embedding_like(n, dim, 1000 + n);
    slot->queries = embedding_like(kQueries, dim, 5);
    for (const auto& q : slot->queries) {
      std::set<uint64_t> t;
      // These ids must number the base vectors by position, as the index labels do, because the
      // recall counters look those labels up in this set.
      for (const auto& h : vector::brute_force_top_k(slot->base, q, 10)) t.insert(h.hnsw_id);
      slot->truth.push_back(std::move(t));
    }
  }
  return *slot;
}

// Scales each vector to unit length, so that an inner product equals the cosine: (3, 4) has s = 25
// and inv = 0.2 and becomes (0.6, 0.8). An all-zero vector stays zero instead of causing a
// division by zero.
Vectors normalised(const Vectors& vs) {
  Vectors out = vs;
  for (auto& v : out) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    const float inv = s > 0 ? static_cast<float>(1.0 / std::sqrt(s)) : 0.0f;
    for (auto& x : v) x *= inv;
  }
  return out;
}

// One folder serves the whole run, so the benchmarks put their own prefix in the book name (build,
// q, lq, touch) to leave each other's files alone.
fs::path bench_dir() {
  static const fs::path dir = bench::scratch_dir("vector");
  return dir;
}

// ---- build ----

void BM_BuildOwn(benchmark::State& state) {
  const auto& d = dataset(static_cast<size_t>(state.range(0)), kDim);
  for (auto _ : state) {
    // Construction and destruction of the builder are timed along with the inserts, as they are
    // for the index in BM_BuildHnswlib.
    vector::hnsw::Builder b(kDim, d.base.size(), 12345);
    for (const auto& v : d.base) b.insert(v.data());
    benchmark::DoNotOptimize(b.entry());
  }
}

void BM_BuildOwnWithFiles(benchmark::State& state) {
  const auto& d = dataset(static_cast<size_t>(state.range(0)), kDim);
  const std::string book = "build" + std::to_string(state.range(0));
  for (auto _ : state) {
    auto r = vector::hnsw::build(bench_dir(), book, kDim, d.base);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

void BM_BuildHnswlib(benchmark::State& state) {
  const auto& d = dataset(static_cast<size_t>(state.range(0)), kDim);
  // Normalised before the loop, so the copy is not charged to hnswlib's build time.
  const Vectors norm = normalised(d.base);
  for (auto _ : state) {
    hnswlib::InnerProductSpace space(kDim);
    hnswlib::HierarchicalNSW<float> index(&space, norm.size(), 16, 200, 12345);
    for (size_t i = 0; i < norm.size(); ++i) index.addPoint(norm[i].data(), i);
    benchmark::DoNotOptimize(index.cur_element_count);
  }
}

// ---- query (index in memory) and recall ----

void BM_QueryOwn(benchmark::State& state) {
  const auto& d = dataset(static_cast<size_t>(state.range(0)), kDim);
  const std::string book = "q" + std::to_string(state.range(0));
  if (!vector::hnsw::build(bench_dir(), book, kDim, d.base)) std::abort();
  // The mappings are declared before the index and so are destroyed after it; keep that order,
  // since the index is loaded from their bytes.
  auto gm = vector::hnsw::MappedFile::open(vector::hnsw::graph_path(bench_dir(), book));
  auto dm = vector::hnsw::MappedFile::open(vector::hnsw::data_path(bench_dir(), book));
  auto ix = vector::hnsw::load_index(gm->bytes(), dm->bytes());
  if (!ix) std::abort();
  size_t qi = 0, hit = 0, total = 0;
  for (auto _ : state) {
    const size_t i = qi++ % d.queries.size();
    auto r = ix->search(d.queries[i].data(), 10);
    // c.id is the index's own number, and ix->id turns it into the label that truth holds. The
    // lookup is inside the timed loop here and in BM_QueryHnswlib alike.
    for (const auto& c : *r) hit += d.truth[i].count(ix->id(c.id));
    // Ten is added even when fewer results come back, so a missing result lowers the recall.
    total += 10;
  }
  state.counters["recall@10"] = double(hit) / double(total);
}

void BM_QueryHnswlib(benchmark::State& state) {
  const auto& d = dataset(static_cast<size_t>(state.range(0)), kDim);
  const Vectors norm = normalised(d.base);
  const Vectors qnorm = normalised(d.queries);
  hnswlib::InnerProductSpace space(kDim);
  hnswlib::HierarchicalNSW<float> index(&space, norm.size(), 16, 200, 12345);
  for (size_t i = 0; i < norm.size(); ++i) index.addPoint(norm[i].data(), i);
  // hnswlib searches with ef = 10 until told otherwise.
  index.setEf(80);
  size_t qi = 0, hit = 0, total = 0;
  for (auto _ : state) {
    const size_t i = qi++ % d.queries.size();
    auto r = index.searchKnn(qnorm[i].data(), 10);
    // The result is a heap with the farthest hit on top; recall does not depend on order, so it is
    // simply drained.
    while (!r.empty()) {
      hit += d.truth[i].count(r.top().second);
      r.pop();
    }
    total += 10;
  }
  state.counters["recall@10"] = double(hit) / double(total);
}

void BM_QueryBruteForce(benchmark::State& state) {
  const auto& d = dataset(static_cast<size_t>(state.range(0)), kDim);
  size_t qi = 0;
  for (auto _ : state) {
    auto r = vector::brute_force_top_k(d.base, d.queries[qi++ % d.queries.size()], 10);
    benchmark::DoNotOptimize(r.data());
  }
}

// ---- load + query per call, as every command and tool call does ----

void BM_LoadAndQueryOwn(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // Made directly rather than through dataset(), since no recall is measured here and the
  // brute-force truth would go unused.
  const Vectors base = embedding_like(n, kDim, 2000 + n);
  const Vectors queries = embedding_like(50, kDim, 6);
  const std::string book = "lq" + std::to_string(n);
  if (!vector::hnsw::build(bench_dir(), book, kDim, base)) std::abort();
  size_t qi = 0;
  for (auto _ : state) {
    auto r = vector::hnsw::query(bench_dir(), book, queries[qi++ % queries.size()], 20);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r->data());
  }
}

void BM_LoadAndQueryHnswlib(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const Vectors base = normalised(embedding_like(n, kDim, 2000 + n));
  const Vectors queries = normalised(embedding_like(50, kDim, 6));
  const std::string file = (bench_dir() / ("hnswlib" + std::to_string(n) + ".bin")).string();
  {
    // This index is gone before the timing starts, so each iteration has only the saved file to
    // work from.
    hnswlib::InnerProductSpace space(kDim);
    hnswlib::HierarchicalNSW<float> index(&space, n, 16, 200, 12345);
    for (size_t i = 0; i < n; ++i) index.addPoint(base[i].data(), i);
    index.saveIndex(file);
  }
  size_t qi = 0;
  for (auto _ : state) {
    hnswlib::InnerProductSpace space(kDim);
    hnswlib::HierarchicalNSW<float> index(&space, file, false, n);
    // Loading does not restore the search ef, so it has to be set after each load.
    index.setEf(80);
    auto r = index.searchKnn(queries[qi++ % queries.size()].data(), 20);
    benchmark::DoNotOptimize(r.size());
  }
}

// The floor of any per-call load on this machine: map the data file of the
// same size and read one byte of every page, computing nothing.
void BM_MapAndTouchDataFile(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string book = "touch" + std::to_string(n);
  if (!vector::hnsw::build(bench_dir(), book, kDim, embedding_like(n, kDim, 3000 + n))) std::abort();
  for (auto _ : state) {
    auto m = vector::hnsw::MappedFile::open(vector::hnsw::data_path(bench_dir(), book));
    unsigned sum = 0;
    // One read in every 4096 bytes makes the system bring in each page; handing sum to
    // DoNotOptimize keeps the compiler from dropping the reads.
    for (size_t off = 0; off < m->bytes().size(); off += 4096) sum += m->bytes()[off];
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

BENCHMARK(BM_MapAndTouchDataFile)->Arg(5000)->Unit(benchmark::kMillisecond);
// Building 20,000 vectors is slow, so the count is fixed at one iteration instead of being left to
// the library.
BENCHMARK(BM_BuildOwn)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHnswlib)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildOwnWithFiles)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOwn)->Arg(2000)->Arg(20000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryHnswlib)->Arg(2000)->Arg(20000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
// Fifty iterations reach only the first 50 of the 200 queries.
BENCHMARK(BM_QueryBruteForce)->Arg(2000)->Arg(20000)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadAndQueryOwn)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndQueryHnswlib)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
