#include "mobi/kf8_parts.hpp"

#include <algorithm>
#include <cstdio>

namespace pellix::mobi {

std::string part_name(std::uint64_t position) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "part%04llu.html", static_cast<unsigned long long>(position));
  return buf;
}

const Kf8Part* Kf8Parts::chapter(std::uint64_t c) const {
  if (whole_flow) return c == 0 ? &*whole_flow : nullptr;
  if (c >= by_skeleton.size() || !by_skeleton[c]) return nullptr;
  return &*by_skeleton[c];
}

Kf8Part* Kf8Parts::chapter(std::uint64_t c) {
  return const_cast<Kf8Part*>(static_cast<const Kf8Parts*>(this)->chapter(c));
}

std::span<const std::uint8_t> text_flow(std::span<const std::uint8_t> text,
                                        std::optional<std::pair<std::uint64_t, std::uint64_t>> flow0) {
  if (!flow0) return text;
  std::uint64_t end = std::min<std::uint64_t>(flow0->second, text.size());
  if (flow0->first > end) return {};
  return text.subspan(flow0->first, end - flow0->first);
}

Kf8Parts cut_parts(std::span<const std::uint8_t> flow, std::span<const SkeletonSpan> skeletons,
                   std::span<const FragmentSpan> fragments) {
  Kf8Parts out;
  out.by_skeleton.reserve(skeletons.size());
  const std::uint64_t flow_len = flow.size();
  std::size_t j = 0;  // the fragment cursor, shared by all skeletons
  bool any = false;
  const std::uint64_t budget = parts_budget(flow_len);
  std::uint64_t used = 0;
  for (const auto& skel : skeletons) {
    // Sums are checked so that hostile offsets cannot wrap around.
    if (skel.start > flow_len || skel.length > flow_len - skel.start || skel.length > budget - used) {
      out.by_skeleton.emplace_back();
      continue;
    }
    Kf8Part part{part_name(skel.position), {}, skel.start};
    // Room for the fragments that follow the skeleton, so inserting them
    // does not grow the buffer again and again.
    std::uint64_t room = skel.length;
    std::size_t k = j;
    for (std::uint64_t p = skel.start + skel.length; k < fragments.size() && k - j < skel.fragment_count; ++k) {
      if (p > flow_len || fragments[k].length > flow_len - p) continue;
      room += fragments[k].length;
      p += fragments[k].length;
    }
    if (room > budget - used) {
      // Past the budget: no part, and its fragments are passed over.
      j = k;
      out.by_skeleton.emplace_back();
      continue;
    }
    used += room;
    part.bytes.reserve(room);
    part.bytes.assign(flow.begin() + skel.start, flow.begin() + skel.start + skel.length);
    std::uint64_t p = skel.start + skel.length;
    for (std::uint64_t taken = 0; taken < skel.fragment_count && j < fragments.size(); ++taken, ++j) {
      const auto& frag = fragments[j];
      if (p > flow_len || frag.length > flow_len - p) continue;  // skipped: p stays
      std::uint64_t offset = frag.insert_position < skel.start ? 0 : frag.insert_position - skel.start;
      if (offset <= part.bytes.size())
        part.bytes.insert(part.bytes.begin() + static_cast<std::ptrdiff_t>(offset), flow.begin() + p,
                          flow.begin() + p + frag.length);
      p += frag.length;
    }
    out.by_skeleton.emplace_back(std::move(part));
    any = true;
  }
  if (!any && !flow.empty()) out.whole_flow = Kf8Part{part_name(0), Bytes(flow.begin(), flow.end()), 0};
  return out;
}

}  // namespace pellix::mobi
