#pragma once
// Turning the KF8 references inside the parts and flows into the paths of
// the converted book: "kindle:embed:" to image assets, "kindle:flow:" to the
// flow stylesheets, "kindle:pos:fid:" to part files with fragment ids. A
// target element without an id gets one, so every position link resolves.
#include <cstdint>
#include <functional>
#include <map>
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

// Where the book's position targets land: for each part, the offsets that
// its position links and the extra anchors (e.g. of the table of contents)
// name, with the id the element there has or is given. The table is built
// once from every part's bytes as cut, none of them kept; it then rewrites
// any one part on its own, as it would have been rewritten with all the
// others at once.
class Kf8LinkTable {
 public:
  // `cut(c)` gives the bytes of chapter c of `plan` as cut.
  static Kf8LinkTable build(const Kf8Plan& plan, const std::function<Bytes(std::size_t)>& cut,
                            const Kf8LinkTargets& targets, std::span<const std::uint64_t> also_anchor = {});

  // Chapter `chapter`'s cut bytes with the ids its targets need added (from
  // the end of the part, so earlier offsets stay) and every reference
  // replaced: images and flows by asset paths, positions by hrefs.
  Bytes rewrite(std::size_t chapter, Bytes cut, const Kf8LinkTargets& targets) const;

  // The href that reaches book position `pos` ("part name#id", or the bare
  // part name when no element there could take an id), or none when no part
  // holds it.
  std::optional<std::string> href_of(std::uint64_t pos) const;

 private:
  struct Part {
    std::string name;
    std::uint64_t origin = 0;
    std::uint64_t length = 0;  // as cut, before any id is added
    // Offset in the part -> the id of the element there (none when no
    // element follows the offset).
    std::map<std::uint64_t, std::optional<std::string>> anchors;
  };
  std::optional<std::size_t> chapter_holding(std::uint64_t pos) const;

  std::vector<std::optional<Part>> parts_;                      // by chapter
  std::vector<std::pair<std::uint64_t, std::size_t>> origins_;  // origin, chapter; sorted
};

// Rewrites the image references inside a flow stylesheet, relative to the
// stylesheet's folder.
Bytes rewrite_flow_links(std::span<const std::uint8_t> flow, const Kf8LinkTargets& targets);

}  // namespace pellix::mobi
