#pragma once
// Turning the KF8 references inside the parts and flows into the paths of
// the converted book: "kindle:embed:" to image assets, "kindle:flow:" to the
// flow stylesheets, "kindle:pos:fid:" to part files with fragment ids. A
// target element without an id gets one, so every position link resolves.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mobi/kf8_parts.hpp"

namespace pellix::mobi {

struct Kf8LinkTargets {
  // The asset path of image number n (counted from 0, the record distance
  // from the first image), or none when that record is no listed image.
  std::function<std::optional<std::string>(std::uint64_t)> image;
  // The asset path of flow n (n >= 1), or none.
  std::function<std::optional<std::string>(std::uint64_t)> flow;
  // Insert positions of the fragments, by fragment number.
  std::span<const std::uint64_t> fragment_positions;
};

// The value of a base-32 number of "kindle:" references (digits 0-9, A-V,
// case-insensitive); none when empty, malformed or wider than 64 bits.
std::optional<std::uint64_t> parse_base32(std::string_view digits);

// The asset path of flow n: "styles/flow{:04}.css".
std::string flow_asset_path(std::uint64_t n);

// The book position that fragment `fid` at offset `off` names (a
// "kindle:pos:fid" reference, or a table-of-contents entry); none when the
// fragment is unknown or the sum overflows.
std::optional<std::uint64_t> fragment_position(std::uint64_t fid, std::uint64_t off,
                                               std::span<const std::uint64_t> fragment_positions);

// Rewrites the references of every part in place (ids are added to target
// elements first, then every reference is replaced). Each of `also_anchor`
// (book positions, e.g. of the table of contents) gets an anchor as well;
// the result holds, for each of them, the href that reaches it ("part
// name#id"), or none when no part holds that position.
std::vector<std::optional<std::string>> rewrite_part_links(Kf8Parts& parts, const Kf8LinkTargets& targets,
                                                           std::span<const std::uint64_t> also_anchor = {});

// Rewrites the image references inside a flow stylesheet, relative to the
// stylesheet's folder.
Bytes rewrite_flow_links(std::span<const std::uint8_t> flow, const Kf8LinkTargets& targets);

}  // namespace pellix::mobi
