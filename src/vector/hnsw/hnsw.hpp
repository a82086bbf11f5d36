#pragma once
// A book's HNSW index files: building them from the book's vectors and
// searching them. Files: "{bookId}.hnsw.graph" and "{bookId}.hnsw.data".
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vector::hnsw {

struct BuiltIndex {
  uint64_t disk_bytes = 0;  // graph file plus data file
  uint32_t dim = 0;
};

// A freshly written pair under a unique temporary name, not yet the book's.
// `install` renames it over the book's pair; otherwise the destructor
// removes the temporary files.
class PendingIndex {
 public:
  PendingIndex(PendingIndex&& o) noexcept;
  PendingIndex& operator=(PendingIndex&&) = delete;
  PendingIndex(const PendingIndex&) = delete;
  ~PendingIndex();

  const BuiltIndex& built() const { return built_; }
  // Renames the graph file, then the data file, over the book's pair.
  core::Status install();

 private:
  friend core::Result<PendingIndex> build_pending(const std::filesystem::path&, const std::string&, uint32_t,
                                                  std::span<const std::span<const float>>);
  PendingIndex() = default;
  std::filesystem::path tmp_graph_, tmp_data_, graph_, data_;
  BuiltIndex built_;
  bool armed_ = false;
};

// Builds the index of `vectors` (point i is vectors[i]) into temporary files
// in `folder`. Fails with "No vectors provided", "Vector dim mismatch",
// "Vector has a non-finite component", "invalid_book_id" or a file error;
// a failure leaves no temporary file behind. Temporaries of the same book left
// by a process that has ended are removed first.
// The vectors are only read: the index copies each one as it inserts it.
core::Result<PendingIndex> build_pending(const std::filesystem::path& folder, const std::string& book_id,
                                         uint32_t dim, std::span<const std::span<const float>> vectors);
core::Result<PendingIndex> build_pending(const std::filesystem::path& folder, const std::string& book_id,
                                         uint32_t dim, const std::vector<std::vector<float>>& vectors);

// build_pending followed by install.
core::Result<BuiltIndex> build(const std::filesystem::path& folder, const std::string& book_id, uint32_t dim,
                               const std::vector<std::vector<float>>& vectors);

struct ScoredId {
  uint64_t hnsw_id;
  float score;
};

// Loads the book's pair and returns up to k points nearest to `query`,
// highest score first. "Index file not found" when either file is missing;
// "dim_mismatch" when the query's length is not the index's dimension.
core::Result<std::vector<ScoredId>> query(const std::filesystem::path& folder, const std::string& book_id,
                                          const std::vector<float>& query, uint64_t k);

// Removes the book's temporary index files whose writing process has ended.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::string& book_id);

std::filesystem::path graph_path(const std::filesystem::path& folder, const std::string& base);
std::filesystem::path data_path(const std::filesystem::path& folder, const std::string& base);

}  // namespace vector::hnsw
