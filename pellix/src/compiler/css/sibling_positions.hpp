#pragma once
// Where each element stands among its element siblings, for the :nth-*
// pseudo-classes. The positions of all children of a parent are worked out
// together the first time one of them is asked for, so matching those
// selectors against every child of a long list stays linear.
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/dom.hpp"

namespace pellix::compiler::css {

class SiblingPositions {
 public:
  explicit SiblingPositions(const tree_sink::Dom& dom) : dom_(dom) {}
  SiblingPositions(const SiblingPositions&) = delete;
  SiblingPositions& operator=(const SiblingPositions&) = delete;

  // The element's position, counted from 1, among its parent's element
  // children: from the first or (`from_end`) from the last, and with
  // `of_type` among those of its own namespace and local name only.
  std::uint32_t position(tree_sink::NodeId element, bool of_type, bool from_end);

 private:
  void fill(tree_sink::NodeId parent);

  const tree_sink::Dom& dom_;
  // Per node: from the start, from the end, of type from the start, of type
  // from the end; all 0 until the node's parent has been filled.
  std::vector<std::array<std::uint32_t, 4>> positions_;
  struct TypeKey {
    tree_sink::Namespace ns;
    std::string_view local;  // a name owned by the arena
    bool operator==(const TypeKey&) const = default;
  };
  struct TypeKeyHash {
    std::size_t operator()(const TypeKey& k) const {
      return std::hash<std::string_view>()(k.local) ^ static_cast<std::size_t>(k.ns);
    }
  };
  // Scratch space of one fill, kept to save allocations.
  std::unordered_map<TypeKey, std::uint32_t, TypeKeyHash> type_slots_;
  std::vector<std::uint32_t> type_counts_;
  std::vector<std::pair<tree_sink::NodeId, std::uint32_t>> children_;  // element child and its type's slot
};

}  // namespace pellix::compiler::css
