#pragma once
// A book's index as read back from its two files, ready to be searched.
// Vectors stay in the data file's bytes; the caller keeps those alive.
// The structure of both files and the data file's length are checked at
// load; a vector record's own header (magic, id, length) is checked when
// the search first reaches that point, so a query touches only the
// records it uses.
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "vector/hnsw/search.hpp"

namespace vector::hnsw {

class LoadedIndex {
 public:
  size_t size() const { return ids_.size(); }
  uint32_t dim() const { return dim_; }
  const float* vec(uint32_t p) const {
    if (!checked_[p]) check_record(p);
    if (corrupt_) return zeros_.data();
    return reinterpret_cast<const float*>(data_ + kFirstRecord + p * record_bytes_ + kRecordHeader);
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
  friend core::Result<LoadedIndex> load_index(std::span<const uint8_t> graph, std::span<const uint8_t> data);

  static constexpr uint64_t kFirstRecord = 12;
  static constexpr uint64_t kRecordHeader = 20;
  void check_record(uint32_t p) const;

  uint32_t dim_ = 0;
  const uint8_t* data_ = nullptr;
  uint64_t record_bytes_ = 0;
  mutable std::vector<uint8_t> checked_;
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

}  // namespace vector::hnsw
