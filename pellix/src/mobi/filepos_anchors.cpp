#include "mobi/filepos_anchors.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace pellix::mobi {

namespace {

constexpr std::string_view kKey = "filepos=";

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

// The number of the "filepos=" at `at`; none when no digit follows or it
// does not fit. `end` is set past the digits.
std::optional<std::uint64_t> filepos_value(std::string_view s, std::size_t at, std::size_t& end) {
  std::size_t i = at + kKey.size();
  std::uint64_t v = 0;
  bool any = false, fits = true;
  while (i < s.size() && digit(s[i])) {
    unsigned d = s[i] - '0';
    if (v > (UINT64_MAX - d) / 10) fits = false;
    else v = v * 10 + d;
    any = true;
    ++i;
  }
  end = i;
  if (!any || !fits) return std::nullopt;
  return v;
}

// Appends `s` (starting at offset `base` of the text) with an anchor for each
// of the sorted, distinct `targets`.
template <class Out>
void append_anchored(std::string_view s, std::uint64_t base, std::span<const std::uint64_t> targets, Out& out) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> at;  // placement, target
  at.reserve(targets.size());
  for (auto t : targets) at.emplace_back(placement(s, t - base), t);
  std::stable_sort(at.begin(), at.end(), [](auto& a, auto& b) { return a.first < b.first; });
  out.reserve(out.size() + s.size() + at.size() * 32);
  std::uint64_t copied = 0;
  for (auto [where, target] : at) {
    out.insert(out.end(), s.begin() + copied, s.begin() + where);
    copied = where;
    std::string anchor = "<a id=\"filepos" + std::to_string(target) + "\"></a>";
    out.insert(out.end(), anchor.begin(), anchor.end());
  }
  out.insert(out.end(), s.begin() + copied, s.end());
}

}  // namespace

std::vector<std::uint64_t> collect_filepos_targets(std::string_view s) {
  std::vector<std::uint64_t> out;
  for (std::size_t at = s.find(kKey); at != std::string_view::npos; at = s.find(kKey, at + 1)) {
    std::size_t end = 0;
    if (auto v = filepos_value(s, at, end)) out.push_back(*v);
  }
  return out;
}

void FileposTargets::add(std::string_view piece) {
  carry_.append(piece);
  std::string_view s = carry_;
  std::size_t keep = s.size() > kKey.size() - 1 ? s.size() - (kKey.size() - 1) : 0;  // a key may start there
  for (std::size_t at = s.find(kKey); at != std::string_view::npos; at = s.find(kKey, at + 1)) {
    std::size_t end = 0;
    auto v = filepos_value(s, at, end);
    if (end == s.size()) {
      // The digits may go on in the next piece: keep them without leading
      // zeros, and no more than it takes to overflow, so that a long run
      // costs nothing.
      std::string_view digits = s.substr(at + kKey.size());
      auto significant = digits.find_first_not_of('0');
      digits = significant == std::string_view::npos ? digits.substr(0, digits.empty() ? 0 : 1)
                                                     : digits.substr(significant, 21);
      carry_ = std::string(kKey) + std::string(digits);
      return;
    }
    if (v) found_.push_back(*v);
  }
  carry_.erase(0, keep);
}

std::vector<std::uint64_t> FileposTargets::finish() {
  std::string_view s = carry_;
  for (std::size_t at = s.find(kKey); at != std::string_view::npos; at = s.find(kKey, at + 1)) {
    std::size_t end = 0;
    if (auto v = filepos_value(s, at, end)) found_.push_back(*v);
  }
  carry_.clear();
  return std::move(found_);
}

std::vector<std::uint8_t> insert_filepos_anchors(std::span<const std::uint8_t> text,
                                                 std::vector<std::uint64_t> targets) {
  std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  std::vector<std::uint8_t> out;
  append_anchored(s, 0, targets, out);
  return out;
}

void insert_section_anchors(std::string_view section, std::uint64_t base, bool last,
                            std::vector<std::uint64_t>::const_iterator& next,
                            std::vector<std::uint64_t>::const_iterator end, std::string& out) {
  auto first = next;
  while (next != end && (last || *next - base < section.size())) ++next;
  append_anchored(section, base, std::span<const std::uint64_t>(first, next), out);
}

}  // namespace pellix::mobi
