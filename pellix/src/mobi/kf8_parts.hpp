#pragma once
// Cutting the KF8 text flow into its part files: each skeleton is copied out
// of the flow and its fragments, which follow it in the flow, are inserted
// into it at their insert positions. The cut is planned once for the whole
// book; each part is then cut on its own when it is wanted.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pellix::mobi {

using Bytes = std::vector<std::uint8_t>;

// What the cut needs of a skeleton entry and of a fragment entry.
struct SkeletonSpan {
  std::uint64_t position = 0;
  std::uint64_t fragment_count = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};
struct FragmentSpan {
  std::uint64_t insert_position = 0;
  std::uint64_t length = 0;
};

// Where one part file comes from: the skeleton's bytes in the flow, then the
// fragments taken from `first_fragment` on, each inserted at its position.
struct Kf8PartPlan {
  std::string name;              // "part0007.html"
  std::uint64_t origin = 0;      // the skeleton's start: where the part begins in the book's positions
  std::uint64_t length = 0;      // the part's size once cut
  std::uint64_t skeleton_length = 0;
  std::size_t first_fragment = 0;
  std::size_t fragment_count = 0;  // fragments the part takes (a skipped one still counts)
};

// The parts of a book, indexed by skeleton: a skeleton that lies outside the
// flow has no part. When no skeleton gives a part and the flow is not empty,
// `whole_flow` plans the one part "part0000.html" with the whole flow.
struct Kf8Plan {
  std::vector<std::optional<Kf8PartPlan>> by_skeleton;
  std::optional<Kf8PartPlan> whole_flow;

  // How many chapters the parts are numbered over, and the part that chapter
  // `chapter` reads (none when it has no part).
  std::size_t chapter_count() const { return whole_flow ? 1 : by_skeleton.size(); }
  const Kf8PartPlan* chapter(std::uint64_t chapter) const;
};

// "part{:04}.html" of a skeleton position.
std::string part_name(std::uint64_t position);

// The flow of the book: the text from flow 0's start up to the smaller of its
// end and the text's length, or the whole text without a flow table. A start
// beyond that bound gives an empty flow.
std::span<const std::uint8_t> text_flow(std::span<const std::uint8_t> text,
                                        std::optional<std::pair<std::uint64_t, std::uint64_t>> flow0);

// Skeletons and fragments of a sound book share out the flow, so its parts
// together are about the flow's size; skeletons that would take the parts
// past twice the flow (overlapping ranges of a hostile file) yield none.
inline std::uint64_t parts_budget(std::uint64_t flow_size) { return 2 * flow_size + (std::uint64_t{1} << 20); }

// Plans every part in skeleton order, sharing one fragment cursor, without
// copying any bytes.
Kf8Plan plan_parts(std::uint64_t flow_size, std::span<const SkeletonSpan> skeletons,
                   std::span<const FragmentSpan> fragments);

// The bytes of one planned part. `flow` and `fragments` are those the plan
// was made from.
Bytes cut_part(std::span<const std::uint8_t> flow, const Kf8PartPlan& part, std::span<const FragmentSpan> fragments);

}  // namespace pellix::mobi
