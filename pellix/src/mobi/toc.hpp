#pragma once
// The Kindle table of contents: NCX index entries given link targets into the
// importer's chapters, their labels cleaned, and arranged into a tree by
// their parent numbers. Entries that no root reaches are dropped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobi/indx.hpp"

namespace pellix::mobi {

struct NcxEntry {
  std::string label;
  std::string target;
  std::vector<NcxEntry> children;
  // AZW3: the book position the entry's fragment and offset name, from which
  // the importer finds the element to land on inside the part file.
  std::optional<std::uint64_t> position;
};

namespace parser {

// MOBI6: "content.html#filepos{file_position}".
struct Mobi6Targets {};
// AZW3: the part file ("part{:04}.html") that holds the entry.
struct Azw3Targets {
  std::span<const index::FragmentEntry> fragments;
  std::span<const index::SkeletonEntry> skeletons;
};
using TargetRule = std::variant<Mobi6Targets, Azw3Targets>;

// Deeper entries are attached to their ancestor at this depth, in order, so
// that no consumer of the tree needs more nesting than this.
inline constexpr std::size_t kMaxTocDepth = 32;

// The children of each entry number, each list in index order.
using ChildrenMap = std::vector<std::vector<std::size_t>>;

std::vector<NcxEntry> build_ncx_tree(std::span<const index::NcxIndexEntry> entries, const TargetRule& rule);

// Takes `entry` and its subtree out of `slots`; nothing when already taken.
std::optional<NcxEntry> build_ncx_node(std::size_t entry, std::vector<std::optional<NcxEntry>>& slots,
                                       const ChildrenMap& children);

std::string ncx_target(const index::NcxIndexEntry& entry, const TargetRule& rule);

// AZW3: the insert position of the entry's fragment plus its offset; none for
// MOBI6, without a fragment position, or when the sum overflows.
std::optional<std::uint64_t> ncx_position(const index::NcxIndexEntry& entry, const TargetRule& rule);

// The label with the five XML entities and numeric character references
// resolved; unchanged when it holds any other or an unterminated reference.
std::string resolve_label(std::string_view label);

// "part{:04}.html".
std::string part_name(std::uint32_t number);

}  // namespace parser
}  // namespace pellix::mobi
