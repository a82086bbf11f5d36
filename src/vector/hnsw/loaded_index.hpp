#pragma once
// A book's index as read back from its two files, ready to be searched.
// The data file is either bytes in memory or an open file; either way the
// caller keeps it alive. The structure of both files and the data file's
// length are checked at load; a vector record is read (from an open file)
// and its own header (magic, id, length) checked when the search first
// reaches that point, so a query touches only the records it uses.
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "vector/hnsw/file_bytes.hpp"
#include "vector/hnsw/search.hpp"

namespace vector::hnsw {

class LoadedIndex {
 public:
  size_t size() const { return ids_.size(); }
  uint32_t dim() const { return dim_; }
  const float* vec(uint32_t p) const {
    const float* v = at_[p];
    return v != nullptr ? v : reach(p);
  }
  double sq(uint32_t p) const {
    double& s = sq_[p];
    if (std::isnan(s)) s = sum_sq_f64(vec(p), dim_);
    return s;
  }
  std::span<const uint32_t> links(uint32_t p, int layer) const {
    const uint32_t slot = first_list_[p] + static_cast<uint32_t>(layer);
    return {link_ids_.data() + list_start_[slot], list_start_[slot + 1] - list_start_[slot]};
  }
  uint64_t id(uint32_t p) const { return ids_[p]; }
  int top_layer(uint32_t p) const { return level_[p]; }
  bool has_entry() const { return !ids_.empty(); }
  uint32_t entry() const { return entry_; }

  // The k nearest points to `q` (length dim()), as (position, distance),
  // nearest first; search breadth max(k, 80). Fails when a vector record
  // that the search reached is damaged.
  core::Result<std::vector<Candidate>> search(const float* q, size_t k) const;

 private:
  friend core::Result<LoadedIndex> load_parts(std::span<const uint8_t> graph, std::span<const uint8_t> data_head,
                                              uint64_t data_size);
  friend core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, std::span<const uint8_t> data);
  friend core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, const OpenFile& data);

  static constexpr uint64_t kFirstRecord = 12;
  static constexpr uint64_t kRecordHeader = 20;
  static constexpr size_t kRecordsPerChunk = 16;
  // First use of point p: reads its record when the data is a file, checks
  // the record's header and returns its components (zeros once any record
  // reached is damaged or unreadable).
  const float* reach(uint32_t p) const;
  bool header_ok(uint32_t p, const uint8_t* record) const;

  uint32_t dim_ = 0;
  const uint8_t* data_ = nullptr;  // data bytes in memory, or
  const OpenFile* file_ = nullptr;  // the data file, read record by record
  uint64_t record_bytes_ = 0;
  mutable std::vector<const float*> at_;  // per point: its components once reached
  mutable std::vector<std::unique_ptr<uint8_t[]>> chunks_;  // records read from file_
  mutable size_t chunk_used_ = kRecordsPerChunk;  // records filled in chunks_.back()
  mutable bool corrupt_ = false;
  std::vector<float> zeros_;
  std::vector<uint64_t> ids_;
  std::vector<uint8_t> level_;
  mutable std::vector<double> sq_;  // computed on first use (NaN: not yet)
  std::vector<uint32_t> first_list_;  // per point: its layer-0 slot in list_start_
  std::vector<uint32_t> list_start_;  // per (point, layer) slot, plus one end marker
  std::vector<uint32_t> link_ids_;
  uint32_t entry_ = 0;
};

// Parses and checks the graph file and the data file. Every count, length
// and position is checked against the bytes before anything is allocated
// from it; any fault is an error, never a read past the end.
core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, std::span<const uint8_t> data);
// The same with the data file left on disk: only its header is read here,
// and each vector record when a search first reaches it.
core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, const OpenFile& data);

}  // namespace vector::hnsw
