#pragma once
// The value transforms that carry a KFX attribute into the document model:
// links (position links, web/mail/telephone addresses, in-book anchors) and
// the pass-through transforms of plain values and resource names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace pellix::kfx::transforms {

struct Raw { std::string text; };
struct External { std::string text; };
struct Anchor { std::string text; };
struct Position {
  std::uint32_t fid = 0;
  std::uint32_t off = 0;
};
using TransformValue = std::variant<Raw, External, Anchor, Position>;

struct TransformContext {
  const std::unordered_map<std::string, std::string>* anchors = nullptr;  // anchor name -> URI
};

enum class Transform : std::uint8_t { KfxLink, Identity, Resource };

std::string_view name_of(Transform t);
TransformValue parse(Transform t, std::string_view text, const TransformContext& context);
TransformValue parse_link(std::string_view text, const TransformContext& context);

// The fid of a position link: base 32 with digits 0-9, A-V (any case).
std::optional<std::uint32_t> decode_base32(std::string_view s);
// The offset of a position link: hexadecimal, an optional leading "+".
std::optional<std::uint32_t> decode_hex(std::string_view s);

}  // namespace pellix::kfx::transforms
