#include "mobi/kf8_links.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

namespace pellix::mobi {

namespace {

constexpr std::string_view kPrefix = "kindle:";

std::string_view view(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool is_base32(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'V') || (c >= 'a' && c <= 'v');
}

// The end of a reference's "?mime=..." tail: the first quote, bracket,
// white space or markup character.
std::size_t tail_end(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\n' ||
        c == '\r' || c == '\f')
      break;
    ++i;
  }
  return i;
}

std::size_t digits_end(std::string_view s, std::size_t i) {
  while (i < s.size() && is_base32(s[i])) ++i;
  return i;
}

// One reference found in a text.
struct Ref {
  enum Kind { Embed, Flow, Pos } kind;
  std::size_t begin, end;  // the whole reference, "kindle:" to its last byte
  std::uint64_t a = 0, b = 0;
};

// Reads the reference that begins at `at` (which holds "kindle:").
std::optional<Ref> read_ref(std::string_view s, std::size_t at) {
  std::size_t i = at + kPrefix.size();
  auto rest = s.substr(i);
  auto number_then_tail = [&](Ref::Kind kind, std::size_t skip) -> std::optional<Ref> {
    std::size_t d = i + skip, e = digits_end(s, d);
    auto n = parse_base32(s.substr(d, e - d));
    if (!n) return std::nullopt;
    std::size_t end = e < s.size() && s[e] == '?' ? tail_end(s, e) : e;
    return Ref{kind, at, end, *n, 0};
  };
  if (rest.starts_with("embed:")) return number_then_tail(Ref::Embed, 6);
  if (rest.starts_with("flow:")) return number_then_tail(Ref::Flow, 5);
  if (rest.starts_with("pos:fid:")) {
    std::size_t d = i + 8, e = digits_end(s, d);
    auto fid = parse_base32(s.substr(d, e - d));
    if (!fid || s.substr(e, 5) != ":off:") return std::nullopt;
    std::size_t d2 = e + 5, e2 = digits_end(s, d2);
    auto off = parse_base32(s.substr(d2, e2 - d2));
    if (!off) return std::nullopt;
    return Ref{Ref::Pos, at, e2, *fid, *off};
  }
  return std::nullopt;
}

template <class F>
void for_each_ref(std::string_view s, F f) {
  for (std::size_t at = s.find(kPrefix); at != std::string_view::npos; at = s.find(kPrefix, at + 1)) {
    if (auto r = read_ref(s, at)) {
      f(*r);
      at = r->end - 1;
    }
  }
}

// The absolute position a "kindle:pos:fid" reference names, checked.
std::optional<std::uint64_t> absolute_position(const Ref& r, const Kf8LinkTargets& t) {
  return fragment_position(r.a, r.b, t.fragment_positions);
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         c == '-' || c == '.';
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The id of the start tag at `t` (which holds '<' and a letter), adding one
// named `fresh` when it has none. None when the tag does not close.
std::optional<std::string> id_of_tag(Bytes& b, std::size_t t, const std::string& fresh) {
  std::string_view s = view(b);
  std::size_t i = t + 1;
  while (i < s.size() && name_char(s[i])) ++i;
  const std::size_t name_end = i;
  while (i < s.size() && s[i] != '>') {
    if (s[i] == '"' || s[i] == '\'') {
      auto close = s.find(s[i], i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
      continue;
    }
    if (name_char(s[i]) && (s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '\n' || s[i - 1] == '\r')) {
      std::size_t n = i;
      while (n < s.size() && name_char(s[n])) ++n;
      std::string_view attr = s.substr(i, n - i);
      std::size_t v = n;
      while (v < s.size() && (s[v] == ' ' || s[v] == '\t' || s[v] == '\n' || s[v] == '\r')) ++v;
      if ((attr == "id" || attr == "ID" || attr == "Id") && v < s.size() && s[v] == '=') {
        ++v;
        while (v < s.size() && (s[v] == ' ' || s[v] == '\t' || s[v] == '\n' || s[v] == '\r')) ++v;
        if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
          auto close = s.find(s[v], v + 1);
          if (close == std::string_view::npos) return std::nullopt;
          std::string value(s.substr(v + 1, close - v - 1));
          if (!value.empty()) return value;
        }
      }
      i = n;
      continue;
    }
    ++i;
  }
  if (i >= s.size()) return std::nullopt;
  std::string attr = " id=\"" + fresh + "\"";
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(name_end), attr.begin(), attr.end());
  return fresh;
}

// The id of the element that begins at or after `offset` in a part (the tag
// that holds the offset when it lies inside one), adding one when needed.
std::optional<std::string> anchor_at(Bytes& b, std::size_t offset, const std::string& fresh) {
  std::string_view s = view(b);
  if (offset > s.size()) return std::nullopt;
  // Inside a tag: use that tag when it is a start tag.
  std::size_t window = offset > 8192 ? offset - 8192 : 0;
  std::string_view before = s.substr(window, offset - window);
  auto lt = before.rfind('<');
  auto gt = before.rfind('>');
  std::size_t from = offset;
  if (lt != std::string_view::npos && (gt == std::string_view::npos || gt < lt)) from = window + lt;
  for (std::size_t t = s.find('<', from); t != std::string_view::npos; t = s.find('<', t + 1)) {
    if (t + 1 < s.size() && letter(s[t + 1])) return id_of_tag(b, t, fresh);
  }
  return std::nullopt;
}

// Gives the element at each of a part's anchor offsets its id, from the end
// of the part so that earlier offsets stay; `found(offset, id)` is told the
// id (none when no element follows the offset). The same bytes and offsets
// always give the same ids.
template <class F>
void for_each_anchor(Bytes& b, std::uint64_t origin, const std::map<std::uint64_t, std::optional<std::string>>& anchors,
                     F found) {
  // Room for every id first (` id="kindle_pos_…"`, at most 40 bytes), so
  // the part's buffer does not double as they go in.
  b.reserve(b.size() + 40 * anchors.size());
  for (auto it = anchors.rbegin(); it != anchors.rend(); ++it)
    found(it->first, anchor_at(b, it->first, "kindle_pos_" + std::to_string(origin + it->first)));
}

std::string relative_to_styles(const std::string& path) { return "../" + path; }

// Replaces every reference in `s` by what `replace` answers (none leaves it).
template <class F>
Bytes replace_refs(std::string_view s, F replace) {
  Bytes out;
  out.reserve(s.size() + s.size() / 16);
  std::size_t copied = 0;
  for_each_ref(s, [&](const Ref& r) {
    auto with = replace(r);
    if (!with) return;
    out.insert(out.end(), s.begin() + copied, s.begin() + r.begin);
    out.insert(out.end(), with->begin(), with->end());
    copied = r.end;
  });
  out.insert(out.end(), s.begin() + copied, s.end());
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_base32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'V') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'v') d = c - 'a' + 10;
    else return std::nullopt;
    if (v > (UINT64_MAX >> 5)) return std::nullopt;
    v = (v << 5) | d;
  }
  return v;
}

std::optional<std::uint64_t> fragment_position(std::uint64_t fid, std::uint64_t off,
                                               std::span<const std::uint64_t> fragment_positions) {
  if (fid >= fragment_positions.size()) return std::nullopt;
  const std::uint64_t base = fragment_positions[fid];
  if (off > UINT64_MAX - base) return std::nullopt;
  return base + off;
}

std::string flow_asset_path(std::uint64_t n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "styles/flow%04llu.css", static_cast<unsigned long long>(n));
  return buf;
}

Kf8LinkTable Kf8LinkTable::build(const Kf8Plan& plan, const std::function<Bytes(std::size_t)>& cut,
                                 const Kf8LinkTargets& targets, std::span<const std::uint64_t> also_anchor) {
  Kf8LinkTable t;
  const std::size_t count = plan.chapter_count();
  t.parts_.resize(count);
  for (std::size_t c = 0; c < count; ++c) {
    const Kf8PartPlan* p = plan.chapter(c);
    if (!p) continue;
    t.parts_[c] = Part{p->name, p->origin, p->length, {}};
    t.origins_.emplace_back(p->origin, c);
  }
  std::sort(t.origins_.begin(), t.origins_.end());
  auto want = [&](std::uint64_t pos) {
    if (auto k = t.chapter_holding(pos)) t.parts_[*k]->anchors.emplace(pos - t.parts_[*k]->origin, std::nullopt);
  };
  // 1. Every position target: those the parts link to, then the extra ones.
  for (std::size_t c = 0; c < count; ++c) {
    if (!t.parts_[c]) continue;
    const Bytes bytes = cut(c);
    for_each_ref(view(bytes), [&](const Ref& r) {
      if (r.kind != Ref::Pos) return;
      if (auto pos = absolute_position(r, targets)) want(*pos);
    });
  }
  for (std::uint64_t pos : also_anchor) want(pos);
  // 2. The id at each target, read from the part as its rewrite will see it.
  for (std::size_t c = 0; c < count; ++c) {
    if (!t.parts_[c] || t.parts_[c]->anchors.empty()) continue;
    auto& part = *t.parts_[c];
    Bytes bytes = cut(c);
    for_each_anchor(bytes, part.origin, part.anchors,
                    [&](std::uint64_t offset, std::optional<std::string> id) { part.anchors[offset] = std::move(id); });
  }
  return t;
}

std::optional<std::size_t> Kf8LinkTable::chapter_holding(std::uint64_t pos) const {
  // The last part to begin at or before `pos`; of parts that begin at the
  // same position, the last in chapter order.
  auto it = std::upper_bound(origins_.begin(), origins_.end(), std::make_pair(pos, SIZE_MAX));
  if (it == origins_.begin()) return std::nullopt;
  --it;
  if (pos - it->first > parts_[it->second]->length) return std::nullopt;
  return it->second;
}

std::optional<std::string> Kf8LinkTable::href_of(std::uint64_t pos) const {
  auto k = chapter_holding(pos);
  if (!k) return std::nullopt;
  const Part& part = *parts_[*k];
  std::string href = part.name;
  auto at = part.anchors.find(pos - part.origin);
  if (at != part.anchors.end() && at->second) href += "#" + *at->second;
  return href;
}

Bytes Kf8LinkTable::rewrite(std::size_t chapter, Bytes bytes, const Kf8LinkTargets& targets) const {
  if (chapter >= parts_.size() || !parts_[chapter]) return bytes;
  const Part& part = *parts_[chapter];
  for_each_anchor(bytes, part.origin, part.anchors, [](std::uint64_t, const std::optional<std::string>&) {});
  return replace_refs(view(bytes), [&](const Ref& r) -> std::optional<std::string> {
    switch (r.kind) {
      case Ref::Embed:
        return r.a == 0 || !targets.image ? std::nullopt : targets.image(r.a - 1);
      case Ref::Flow:
        return targets.flow ? targets.flow(r.a) : std::nullopt;
      case Ref::Pos: {
        auto pos = absolute_position(r, targets);
        return pos ? href_of(*pos) : std::nullopt;
      }
    }
    return std::nullopt;
  });
}

Bytes rewrite_flow_links(std::span<const std::uint8_t> flow, const Kf8LinkTargets& targets) {
  return replace_refs(view(flow), [&](const Ref& r) -> std::optional<std::string> {
    if (r.kind == Ref::Embed && r.a > 0 && targets.image) {
      if (auto p = targets.image(r.a - 1)) return relative_to_styles(*p);
    } else if (r.kind == Ref::Flow && targets.flow) {
      if (auto p = targets.flow(r.a)) return relative_to_styles(*p);
    }
    return std::nullopt;
  });
}

}  // namespace pellix::mobi
