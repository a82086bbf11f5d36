/*
 * Turns flat NCX index entries into a nested table of contents. build_ncx_tree first makes one
 * node per entry, with its label resolved and its target and position worked out, and returns that
 * list as it is when no entry names a parent. Otherwise it moves the nodes into optional slots,
 * lists children by entry number, and has build_ncx_node take each root's subtree out. The slots
 * are shared between those calls, and an emptied slot keeps a node from appearing twice. Bad input
 * raises no error: labels stay raw and targets fall back to a default part.
 */
#include "mobi/toc.hpp"

#include <cstdint>
#include <utility>

#include "util/text_decode.hpp"

namespace pellix::mobi::parser {

namespace {

bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The character a reference body (between "&" and ";") stands for.
std::optional<char32_t> reference(std::string_view body) {
  if (body == "amp") return U'&';
  if (body == "lt") return U'<';
  if (body == "gt") return U'>';
  if (body == "quot") return U'"';
  if (body == "apos") return U'\'';
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  body.remove_prefix(1);
  unsigned base = 10;
  // Only a lowercase "x" marks hexadecimal. Removing it can leave nothing, as in "#x", hence the
  // second empty check.
  if (body[0] == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : body) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    v = v * base + d;
    // Checked after each digit, so v stays at most 0x10FFFF and the next v * base + d cannot
    // overflow 32 bits, however long the digit run.
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (!is_xml_char(v)) return std::nullopt;
  return static_cast<char32_t>(v);
}

}  // namespace

std::string resolve_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    if (label[i] != '&') {
      out += label[i++];
      continue;
    }
    const std::size_t semi = label.find(';', i + 1);
    // One bad reference discards all the work so far: "A &amp; B & C" comes back whole, with
    // "&amp;" still in it.
    if (semi == std::string_view::npos) return std::string(label);
    auto c = reference(label.substr(i + 1, semi - i - 1));
    if (!c) return std::string(label);
    util::append_utf8(out, *c);
    // Resumes after the semicolon, so resolved text is not scanned again: "&amp;lt;" becomes
    // "&lt;", not "<".
    i = semi + 1;
  }
  return out;
}

std::string part_name(std::uint32_t number) {
  std::string digits = std::to_string(number);
  // Pads but never cuts: 7 gives "part0007.html", 12345 gives "part12345.html".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "part" + digits + ".html";
}

std::string ncx_target(const index::NcxIndexEntry& entry, const TargetRule& rule) {
  if (std::holds_alternative<Mobi6Targets>(rule))
    return "content.html#filepos" + std::to_string(entry.file_position);
  const auto& azw3 = std::get<Azw3Targets>(rule);
  // A usable fragment number decides the part; one out of range falls through to the search by
  // file position.
  if (entry.pos_fid && entry.pos_fid->first < azw3.fragments.size())
    return part_name(azw3.fragments[entry.pos_fid->first].file_number);
  if (!azw3.skeletons.empty()) {
    const std::uint64_t pos = entry.file_position;
    // Ranges are half-open: start 100 with length 50 covers 100 to 149. The sum is taken in 64
    // bits so that it cannot wrap.
    for (const auto& s : azw3.skeletons)
      if (s.start <= pos && std::uint64_t{s.start} + s.length > pos) return part_name(s.position);
    return part_name(azw3.skeletons.front().position);
  }
  return part_name(0);
}

std::optional<std::uint64_t> ncx_position(const index::NcxIndexEntry& entry, const TargetRule& rule) {
  const auto* azw3 = std::get_if<Azw3Targets>(&rule);
  if (!azw3 || !entry.pos_fid || entry.pos_fid->first >= azw3->fragments.size()) return std::nullopt;
  const std::uint64_t base = azw3->fragments[entry.pos_fid->first].insert_position;
  const std::uint64_t off = entry.pos_fid->second;
  // Tested before adding, since the unsigned sum would wrap silently.
  if (off > UINT64_MAX - base) return std::nullopt;
  return base + off;
}

std::optional<NcxEntry> build_ncx_node(std::size_t entry, std::vector<std::optional<NcxEntry>>& slots,
                                       const ChildrenMap& children) {
  if (entry >= slots.size() || !slots[entry]) return std::nullopt;
  // Walk the subtree with an explicit stack, taking each entry out of its
  // slot once, and note for every node the children it keeps. Below the
  // depth limit a node's children go to its ancestor at the limit.
  struct Visit {
    std::size_t entry;
    std::size_t holder;  // position in `order` of the node that receives it
    std::size_t depth;
  };
  std::vector<std::size_t> order;                   // taken entries, preorder
  std::vector<std::vector<std::size_t>> kept;       // per position in `order`
  std::vector<NcxEntry> nodes;                      // per position in `order`
  std::vector<Visit> stack{{entry, SIZE_MAX, 1}};
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    // Parent numbers may form a loop or name a missing entry; an already emptied slot ends the
    // walk there.
    if (v.entry >= slots.size() || !slots[v.entry]) continue;
    const std::size_t here = order.size();
    order.push_back(v.entry);
    nodes.push_back(std::move(*slots[v.entry]));
    slots[v.entry].reset();
    kept.emplace_back();
    if (v.holder != SIZE_MAX) kept[v.holder].push_back(here);
    if (v.entry >= children.size()) continue;
    const auto& kids = children[v.entry];
    const bool at_limit = v.depth >= kMaxTocDepth;
    // At the limit a node hands its own holder on, so its children become its later siblings at
    // the same depth instead of nesting further.
    const std::size_t holder = at_limit ? (v.holder == SIZE_MAX ? here : v.holder) : here;
    const std::size_t depth = at_limit ? v.depth : v.depth + 1;
    // Pushed in reverse so they are visited in index order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, holder, depth});
  }
  // Children come after their holder in preorder: fill from the back.
  for (std::size_t i = nodes.size(); i-- > 0;)
    for (std::size_t k : kept[i]) nodes[i].children.push_back(std::move(nodes[k]));
  // The check at the top ensures that at least the starting entry was taken, so front() exists.
  return std::move(nodes.front());
}

std::vector<NcxEntry> build_ncx_tree(std::span<const index::NcxIndexEntry> entries, const TargetRule& rule) {
  std::vector<NcxEntry> flat;
  flat.reserve(entries.size());
  bool any_parent = false;
  for (const auto& e : entries) {
    // One node per entry, in order: parent numbers index this list and the slots made from it.
    flat.push_back({resolve_label(e.label), ncx_target(e, rule), {}, ncx_position(e, rule)});
    any_parent = any_parent || static_cast<std::int32_t>(e.parent) >= 0;
  }
  if (!any_parent) return flat;

  std::vector<std::optional<NcxEntry>> slots;
  slots.reserve(flat.size());
  for (auto& n : flat) slots.emplace_back(std::move(n));
  ChildrenMap children(entries.size());
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Read as signed, so 0xFFFFFFFF becomes -1 and marks a root. A parent number past the end puts
    // the entry in neither list, which drops it and its subtree.
    const auto parent = static_cast<std::int32_t>(entries[i].parent);
    if (parent < 0)
      roots.push_back(i);
    else if (static_cast<std::size_t>(parent) < entries.size())
      children[static_cast<std::size_t>(parent)].push_back(i);
  }
  std::vector<NcxEntry> out;
  for (std::size_t r : roots)
    if (auto node = build_ncx_node(r, slots, children)) out.push_back(std::move(*node));
  return out;
}

}  // namespace pellix::mobi::parser
