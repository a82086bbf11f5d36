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

std::vector<std::optional<std::string>> rewrite_part_links(Kf8Parts& parts, const Kf8LinkTargets& targets,
                                                           std::span<const std::uint64_t> also_anchor) {
  std::vector<Kf8Part*> all;
  if (parts.whole_flow) all.push_back(&*parts.whole_flow);
  for (auto& p : parts.by_skeleton)
    if (p) all.push_back(&*p);
  // Parts by where they begin, with their lengths before any id is added.
  std::vector<std::pair<std::uint64_t, std::size_t>> origins;  // origin, index in `all`
  std::vector<std::uint64_t> lengths;
  for (std::size_t i = 0; i < all.size(); ++i) {
    origins.emplace_back(all[i]->origin, i);
    lengths.push_back(all[i]->bytes.size());
  }
  std::sort(origins.begin(), origins.end());
  auto part_holding = [&](std::uint64_t pos) -> std::optional<std::size_t> {
    auto it = std::upper_bound(origins.begin(), origins.end(), std::make_pair(pos, SIZE_MAX));
    if (it == origins.begin()) return std::nullopt;
    --it;
    if (pos - it->first > lengths[it->second]) return std::nullopt;
    return it->second;
  };

  // 1. Every position target, by part: offset in the part -> its id.
  std::vector<std::map<std::uint64_t, std::optional<std::string>>> wanted(all.size());
  for (auto* part : all) {
    for_each_ref(view(part->bytes), [&](const Ref& r) {
      if (r.kind != Ref::Pos) return;
      auto pos = absolute_position(r, targets);
      if (!pos) return;
      if (auto k = part_holding(*pos)) wanted[*k].emplace(*pos - all[*k]->origin, std::nullopt);
    });
  }
  for (std::uint64_t pos : also_anchor)
    if (auto k = part_holding(pos)) wanted[*k].emplace(pos - all[*k]->origin, std::nullopt);
  // 2. Ids at the targets, from the end of each part so earlier offsets stay.
  for (std::size_t k = 0; k < all.size(); ++k) {
    // Room for every id first (` id="kindle_pos_…"`, at most 40 bytes), so
    // the part's buffer does not double as they go in.
    all[k]->bytes.reserve(all[k]->bytes.size() + 40 * wanted[k].size());
    for (auto it = wanted[k].rbegin(); it != wanted[k].rend(); ++it)
      it->second = anchor_at(all[k]->bytes, it->first, "kindle_pos_" + std::to_string(all[k]->origin + it->first));
  }
  auto href_of = [&](std::uint64_t pos) -> std::optional<std::string> {
    auto k = part_holding(pos);
    if (!k) return std::nullopt;
    std::string href = all[*k]->name;
    const auto& id = wanted[*k][pos - all[*k]->origin];
    if (id) href += "#" + *id;
    return href;
  };
  std::vector<std::optional<std::string>> anchors;
  anchors.reserve(also_anchor.size());
  for (std::uint64_t pos : also_anchor) anchors.push_back(href_of(pos));
  // 3. Every reference replaced.
  for (auto* part : all) {
    part->bytes = replace_refs(view(part->bytes), [&](const Ref& r) -> std::optional<std::string> {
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
  return anchors;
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
