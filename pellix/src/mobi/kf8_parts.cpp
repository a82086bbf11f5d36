#include "mobi/kf8_parts.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace pellix::mobi {

namespace {

// Whether fragment `frag` read at flow offset `p` lies inside the flow; a
// fragment outside it is skipped and the offset stays. The sum is checked so
// that hostile offsets cannot wrap around.
bool fragment_in_flow(std::uint64_t p, const FragmentSpan& frag, std::uint64_t flow_len) {
  return p <= flow_len && frag.length <= flow_len - p;
}

// Where a fragment goes in a part that begins at `origin`: one whose insert
// position is before the part goes at its start.
std::uint64_t insert_offset(const FragmentSpan& frag, std::uint64_t origin) {
  return frag.insert_position < origin ? 0 : frag.insert_position - origin;
}

}  // namespace

std::string part_name(std::uint64_t position) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "part%04llu.html", static_cast<unsigned long long>(position));
  return buf;
}

const Kf8PartPlan* Kf8Plan::chapter(std::uint64_t c) const {
  if (whole_flow) return c == 0 ? &*whole_flow : nullptr;
  if (c >= by_skeleton.size() || !by_skeleton[c]) return nullptr;
  return &*by_skeleton[c];
}

std::span<const std::uint8_t> text_flow(std::span<const std::uint8_t> text,
                                        std::optional<std::pair<std::uint64_t, std::uint64_t>> flow0) {
  if (!flow0) return text;
  std::uint64_t end = std::min<std::uint64_t>(flow0->second, text.size());
  if (flow0->first > end) return {};
  return text.subspan(flow0->first, end - flow0->first);
}

Kf8Plan plan_parts(std::uint64_t flow_len, std::span<const SkeletonSpan> skeletons,
                   std::span<const FragmentSpan> fragments) {
  Kf8Plan out;
  out.by_skeleton.reserve(skeletons.size());
  std::size_t j = 0;  // the fragment cursor, shared by all skeletons
  bool any = false;
  const std::uint64_t budget = parts_budget(flow_len);
  std::uint64_t used = 0;
  for (const auto& skel : skeletons) {
    if (skel.start > flow_len || skel.length > flow_len - skel.start || skel.length > budget - used) {
      out.by_skeleton.emplace_back();
      continue;
    }
    // The fragments that follow the skeleton. Each one inside the flow counts
    // against the budget (`room`) whether or not it lands inside the part;
    // one whose offset lies past what the part holds so far is dropped from
    // the part's size once cut (`length`).
    const std::size_t taken = static_cast<std::size_t>(
        std::min<std::uint64_t>(skel.fragment_count, fragments.size() - std::min(j, fragments.size())));
    std::uint64_t room = skel.length, length = skel.length;
    for (std::uint64_t p = skel.start + skel.length, k = j; k < j + taken; ++k) {
      const auto& frag = fragments[k];
      if (!fragment_in_flow(p, frag, flow_len)) continue;
      room += frag.length;
      if (insert_offset(frag, skel.start) <= length) length += frag.length;
      p += frag.length;
    }
    if (room > budget - used) {
      // Past the budget: no part, and its fragments are passed over.
      j += taken;
      out.by_skeleton.emplace_back();
      continue;
    }
    used += room;
    out.by_skeleton.emplace_back(Kf8PartPlan{part_name(skel.position), skel.start, length, skel.length, j, taken});
    j += taken;
    any = true;
  }
  if (!any && flow_len > 0) out.whole_flow = Kf8PartPlan{part_name(0), 0, flow_len, flow_len, 0, 0};
  return out;
}

Bytes cut_part(std::span<const std::uint8_t> flow, const Kf8PartPlan& part, std::span<const FragmentSpan> fragments) {
  const std::uint64_t flow_len = flow.size();
  Bytes out;
  if (part.origin > flow_len || part.skeleton_length > flow_len - part.origin) return out;  // not this flow's plan
  out.reserve(static_cast<std::size_t>(part.length));
  out.assign(flow.begin() + part.origin, flow.begin() + part.origin + part.skeleton_length);
  std::uint64_t p = part.origin + part.skeleton_length;
  const std::size_t end = std::min(fragments.size(), part.first_fragment + part.fragment_count);
  for (std::size_t k = part.first_fragment; k < end; ++k) {
    const auto& frag = fragments[k];
    if (!fragment_in_flow(p, frag, flow_len)) continue;
    const std::uint64_t offset = insert_offset(frag, part.origin);
    if (offset <= out.size())
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(offset), flow.begin() + p, flow.begin() + p + frag.length);
    p += frag.length;
  }
  assert(out.size() == part.length);
  return out;
}

}  // namespace pellix::mobi
