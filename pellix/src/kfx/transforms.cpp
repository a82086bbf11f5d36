/*
 * Interprets attribute text as a typed value. Link text is tried as a position link, then as a
 * web, mail or telephone address, then as a known anchor name, and what matches none of these is
 * kept as an unresolved anchor; the other transforms pass their text through unchanged.
 */
#include "kfx/transforms.hpp"

#include <optional>
#include <vector>

namespace pellix::kfx::transforms {

std::string_view name_of(Transform t) {
  switch (t) {
    case Transform::KfxLink: return "KfxLinkTransform";
    case Transform::Identity: return "IdentityTransform";
    case Transform::Resource: return "ResourceTransform";
  }
  return {};
}

std::optional<std::uint32_t> decode_base32(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'V') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'v') d = c - 'a' + 10;
    else return std::nullopt;
    // Tested before multiplying: the largest value let through, 2^27 - 1, gives at most 2^32 - 1
    // after the next digit, so 32 bits cannot overflow.
    if (v > (1u << 27) - 1) return std::nullopt;
    v = v * 32 + static_cast<std::uint32_t>(d);
  }
  return v;
}

std::optional<std::uint32_t> decode_hex(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    // Checking after each digit keeps the 64-bit accumulator far from overflow, however long the
    // text is.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

TransformValue parse_link(std::string_view text, const TransformContext& context) {
  constexpr std::string_view kPos = "kindle:pos:fid:";
  if (text.size() >= kPos.size() && text.starts_with(kPos)) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      auto colon = text.find(':', start);
      parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    // "kindle:pos:fid:0001:off:0000000A" splits into six parts and gives fid 1, offset 10. A
    // malformed position link is not an error; it falls through to the tests below.
    if (parts.size() >= 6 && parts[2] == "fid" && parts[4] == "off") {
      auto fid = decode_base32(parts[3]);
      auto off = decode_hex(parts[5]);
      if (fid && off) return Position{*fid, *off};
    }
  }
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (text.starts_with(scheme)) return External{std::string(text)};
  if (context.anchors) {
    auto it = context.anchors->find(std::string(text));
    if (it != context.anchors->end()) return External{it->second};
  }
  return Anchor{std::string(text)};
}

TransformValue parse(Transform t, std::string_view text, const TransformContext& context) {
  if (t == Transform::KfxLink) return parse_link(text, context);
  return Raw{std::string(text)};
}

}  // namespace pellix::kfx::transforms
