#pragma once
// The part files of an AZW3 book, made one at a time. The text is assembled,
// the cut planned and the book's link targets gathered once; after that only
// the text, the plan and the link table are held, and each part is cut, given
// its anchors, linked and repaired when it is asked for.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pellix/error.hpp"
#include "import/kindle_records.hpp"
#include "mobi/indx.hpp"
#include "mobi/kf8_links.hpp"
#include "mobi/kf8_parts.hpp"

namespace pellix::import::azw3 {

using FlowTable = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// What the importer read of the book before its text: where the KF8 records
// begin, its header, flows, skeletons, fragments and image numbering.
struct Azw3Layout {
  const kindle::BookFile* file = nullptr;
  std::uint64_t kf8_start = 0;
  const pellix::mobi::headers::MobiHeader* header = nullptr;
  std::span<const std::pair<std::uint64_t, std::uint64_t>> flows;
  std::span<const pellix::mobi::index::SkeletonEntry> skeletons;
  std::span<const pellix::mobi::index::FragmentEntry> fragments;
  std::uint64_t image_record_base = 0;
  std::uint32_t first_image_index = pellix::mobi::headers::kNoIndex;
};

using kindle::Bytes;

class Azw3Parts {
 public:
  // Assembles the text and plans every part. `title` heads repaired parts;
  // each of `contents` (book positions of contents entries) gets an anchor.
  static Result<std::unique_ptr<Azw3Parts>> plan(const Azw3Layout& layout, std::string_view title,
                                                 std::span<const std::uint64_t> contents);

  // Chapter `chapter` written out as XHTML an EPUB accepts, its references
  // turned into the converted book's paths.
  Result<Bytes> load(std::uint64_t chapter) const;

  // The hrefs of the contents entries (by their index in `contents`) that
  // land in chapter `chapter`, given the bytes `load` wrote for it: an entry
  // keeps its fragment id only where the written part still has that id.
  std::vector<std::pair<std::size_t, std::string>> landed_contents(std::uint64_t chapter, const Bytes& written) const;

  // Flow `n` (n >= 1, a stylesheet) with its references rewritten relative to
  // its folder; none when the book has no such flow.
  std::optional<Bytes> flow_asset(std::size_t n) const;

  Azw3Parts(const Azw3Parts&) = delete;
  Azw3Parts& operator=(const Azw3Parts&) = delete;

 private:
  Azw3Parts() = default;
  std::span<const std::uint8_t> flow() const;
  Bytes cut(std::size_t chapter) const;
  // The link targets of the book; they refer to this object's members.
  pellix::mobi::Kf8LinkTargets link_targets() const;
  void repair(Bytes& part) const;

  Bytes text_;
  FlowTable flows_;
  std::vector<pellix::mobi::FragmentSpan> fragments_;
  std::vector<std::uint64_t> fragment_positions_;
  std::vector<kindle::ImageAsset> embedded_;  // images and fonts: they share the "kindle:embed:" numbering
  pellix::mobi::Kf8Plan plan_;
  pellix::mobi::Kf8LinkTable links_;
  std::unordered_set<std::string> part_names_;  // every skeleton's, for the repair's link check
  std::string title_;
  bool utf8_ = false;
  // For each contents entry: the href that reaches its position, and the
  // chapter whose written bytes decide whether its fragment id stays.
  struct ContentsTarget {
    std::string href;
    std::size_t chapter;
  };
  std::vector<std::optional<ContentsTarget>> contents_;
};

}  // namespace pellix::import::azw3
