#include "mobi/filepos_anchors.hpp"

#include <algorithm>
#include <string>

namespace pellix::mobi {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Where an anchor for `offset` goes: before the tag that holds the offset.
std::uint64_t placement(std::string_view s, std::uint64_t offset) {
  if (offset >= s.size()) return s.size();
  std::size_t window = offset > 4096 ? offset - 4096 : 0;
  std::string_view before = s.substr(window, offset - window + 1);
  auto lt = before.rfind('<');
  if (lt == std::string_view::npos || window + lt == offset) return offset;
  auto gt = before.find('>', lt);
  // Inside a tag when the last '<' before the offset is not closed before it.
  if (gt == std::string_view::npos) return window + lt;
  return offset;
}

}  // namespace

std::vector<std::uint64_t> collect_filepos_targets(std::string_view s) {
  std::vector<std::uint64_t> out;
  constexpr std::string_view key = "filepos=";
  for (std::size_t at = s.find(key); at != std::string_view::npos; at = s.find(key, at + 1)) {
    std::size_t i = at + key.size();
    std::uint64_t v = 0;
    bool any = false, fits = true;
    while (i < s.size() && digit(s[i])) {
      unsigned d = s[i] - '0';
      if (v > (UINT64_MAX - d) / 10) fits = false;
      else v = v * 10 + d;
      any = true;
      ++i;
    }
    if (any && fits) out.push_back(v);
  }
  return out;
}

std::vector<std::uint8_t> insert_filepos_anchors(std::span<const std::uint8_t> text,
                                                 std::vector<std::uint64_t> targets) {
  std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> at;  // placement, target
  at.reserve(targets.size());
  for (auto t : targets) at.emplace_back(placement(s, t), t);
  std::stable_sort(at.begin(), at.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<std::uint8_t> out;
  out.reserve(text.size() + at.size() * 32);
  std::uint64_t copied = 0;
  for (auto [where, target] : at) {
    out.insert(out.end(), text.begin() + copied, text.begin() + where);
    copied = where;
    std::string anchor = "<a id=\"filepos" + std::to_string(target) + "\"></a>";
    out.insert(out.end(), anchor.begin(), anchor.end());
  }
  out.insert(out.end(), text.begin() + copied, text.end());
  return out;
}

}  // namespace pellix::mobi
