/*
 * Builds a book's index on disk and answers queries from it. build_pending checks the input, fills
 * a Builder in memory and writes graph and data under temporary names; install renames them to the
 * final ones, and a PendingIndex destroyed before that removes them. build does both steps in one
 * call. query starts from the files each time: it loads the index, searches it and turns distances
 * into scores.
 */
#include "vector/hnsw/hnsw.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <system_error>

#include "core/ids.hpp"
#include "core/temp_stamp.hpp"
#include "vector/hnsw/builder.hpp"
#include "vector/hnsw/file_bytes.hpp"
#include "vector/hnsw/format.hpp"
#include "vector/hnsw/loaded_index.hpp"
#include "vector/hnsw/writer.hpp"

namespace vector::hnsw {
namespace fs = std::filesystem;

fs::path graph_path(const fs::path& folder, const std::string& base) {
  return folder / (base + std::string(kGraphSuffix));
}
fs::path data_path(const fs::path& folder, const std::string& base) {
  return folder / (base + std::string(kDataSuffix));
}

namespace {

// Joins two 32-bit draws when getrandom fails or returns fewer than eight bytes. The seed drives
// the layer draw, so two builds from the same vectors can give different graphs.
uint64_t secure_seed() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

// The error_code overload reports a failed removal without throwing, which suits its use in a
// destructor.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

void remove_stale_temporaries(const fs::path& folder, const std::string& book_id) {
  if (!core::is_safe_file_id(book_id)) return;
  // For book "b1" the prefix is "b1_tmp_", which the installed name "b1.hnsw.graph" does not start
  // with.
  const std::string prefix = book_id + std::string(kTempInfix);
  core::remove_stale_temporaries(folder, prefix, kGraphSuffix);
  core::remove_stale_temporaries(folder, prefix, kDataSuffix);
}

PendingIndex::PendingIndex(PendingIndex&& o) noexcept
    : tmp_graph_(std::move(o.tmp_graph_)),
      tmp_data_(std::move(o.tmp_data_)),
      graph_(std::move(o.graph_)),
      data_(std::move(o.data_)),
      built_(o.built_),
      armed_(o.armed_) {
  // Hands over the duty to clean up; otherwise the source's destructor would delete files the new
  // object still has to install.
  o.armed_ = false;
}

PendingIndex::~PendingIndex() {
  if (!armed_) return;
  remove_quietly(tmp_graph_);
  remove_quietly(tmp_data_);
}

core::Status PendingIndex::install() {
  std::error_code ec;
  fs::rename(tmp_graph_, graph_, ec);
  if (ec) return core::fail(ec.message());
  fs::rename(tmp_data_, data_, ec);
  if (ec) return core::fail(ec.message());
  // Disarmed only after both renames; an earlier return leaves the destructor to remove the
  // temporaries that remain.
  armed_ = false;
  return {};
}

core::Result<PendingIndex> build_pending(const fs::path& folder, const std::string& book_id, uint32_t dim,
                                         std::span<const std::span<const float>> vectors) {
  if (vectors.empty()) return core::fail("No vectors provided");
  for (const auto& v : vectors) {
    if (v.size() != dim) return core::fail("Vector dim mismatch");
  }
  // A NaN reaching the distances would break the ordering that the Builder's sort relies on.
  for (const auto& v : vectors) {
    for (float x : v) {
      if (!std::isfinite(x)) return core::fail("Vector has a non-finite component");
    }
  }
  if (!core::is_safe_file_id(book_id)) return core::fail("invalid_book_id");

  Builder b(dim, vectors.size(), secure_seed());
  // Insertion follows input order, so a point's id in the Builder is its position in `vectors`.
  for (const auto& v : vectors) b.insert(v.data());

  remove_stale_temporaries(folder, book_id);
  PendingIndex out;
  const std::string tmp_base = book_id + std::string(kTempInfix) + core::new_temp_stamp();
  out.tmp_graph_ = graph_path(folder, tmp_base);
  out.tmp_data_ = data_path(folder, tmp_base);
  out.graph_ = graph_path(folder, book_id);
  out.data_ = data_path(folder, book_id);
  out.armed_ = true;  // from here on the temporaries are ours to remove
  // On failure `out` is destroyed while armed, which removes whatever was written.
  if (auto s = write_index(b, out.tmp_graph_, out.tmp_data_); !s) return core::fail(s.error());
  out.built_.disk_bytes = size_or_zero(out.tmp_graph_) + size_or_zero(out.tmp_data_);
  out.built_.dim = dim;
  return out;
}

core::Result<PendingIndex> build_pending(const fs::path& folder, const std::string& book_id, uint32_t dim,
                                         const std::vector<std::vector<float>>& vectors) {
  // The spans refer to the caller's vectors, which outlive the call, so no components are copied
  // here.
  std::vector<std::span<const float>> views(vectors.begin(), vectors.end());
  return build_pending(folder, book_id, dim, views);
}

core::Result<BuiltIndex> build(const fs::path& folder, const std::string& book_id, uint32_t dim,
                               const std::vector<std::vector<float>>& vectors) {
  auto pending = build_pending(folder, book_id, dim, vectors);
  if (!pending) return core::fail(pending.error());
  if (auto r = pending->install(); !r) return core::fail(r.error());
  return pending->built();
}

core::Result<std::vector<ScoredId>> query(const fs::path& folder, const std::string& book_id,
                                          const std::vector<float>& q, uint64_t k) {
  if (!core::is_safe_file_id(book_id)) return core::fail("invalid_book_id");
  const auto gp = graph_path(folder, book_id);
  const auto dp = data_path(folder, book_id);
  std::error_code ec;
  if (!fs::exists(gp, ec) || ec || !fs::exists(dp, ec) || ec) return core::fail("Index file not found");
  auto gm = FileBytes::read(gp);
  if (!gm) return core::fail(gm.error());
  auto dm = OpenFile::open(dp);
  if (!dm) return core::fail(dm.error());
  auto ix = load_index(gm->bytes(), *dm);
  if (!ix) return core::fail(ix.error());
  if (q.size() != ix->dim()) return core::fail("dim_mismatch");
  for (float x : q) {
    if (!std::isfinite(x)) return core::fail("Vector has a non-finite component");
  }
  // Asking for 50 neighbours of an index with 12 points searches for 12.
  auto found = ix->search(q.data(), static_cast<size_t>(std::min<uint64_t>(k, ix->size())));
  if (!found) return core::fail(found.error());
  std::vector<ScoredId> out;
  out.reserve(found->size());
  for (const auto& c : *found) out.push_back({ix->id(c.id), score_of(c.dist)});
  // Distinct distances can round or clamp to the same score; the stable sort then keeps the order
  // the search returned.
  std::stable_sort(out.begin(), out.end(), [](const ScoredId& a, const ScoredId& b) { return a.score > b.score; });
  return out;
}

}  // namespace vector::hnsw
