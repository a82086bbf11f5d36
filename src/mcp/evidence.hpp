#pragma once
// The per-process store in which every item a tool returns is registered
// under a fresh hit id (prefix + random UUID). Never read back; bounded so a
// long agent run cannot grow it without limit (the oldest entries go first).
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/ids.hpp"

namespace mcp {

inline constexpr size_t kEvidenceCapacity = 100000;

template <class Citation>
class EvidenceStore {
 public:
  explicit EvidenceStore(std::string prefix, size_t capacity = kEvidenceCapacity)
      : prefix_(std::move(prefix)), capacity_(capacity) {}

  std::string put(Citation c) {
    std::string id = prefix_ + core::new_uuid_v4();
    if (map_.size() >= capacity_ && !order_.empty()) {
      map_.erase(order_.front());
      order_.pop_front();
    }
    if (map_.insert_or_assign(id, std::move(c)).second) order_.push_back(id);
    return id;
  }
  size_t size() const { return map_.size(); }

 private:
  std::string prefix_;
  size_t capacity_;
  std::unordered_map<std::string, Citation> map_;
  std::deque<std::string> order_;
};

}  // namespace mcp
