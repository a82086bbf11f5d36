#pragma once
// Position targets of a MOBI6 text: links name byte offsets of the text
// ("filepos=00001234"); an empty anchor with the id "filepos{n}" is placed at
// each such offset so that the links resolve in the converted document.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::mobi {

// The offsets named by the text's unquoted "filepos=" attributes, in text order.
std::vector<std::uint64_t> collect_filepos_targets(std::string_view text);

// The same targets gathered from a text read in pieces: each piece goes on
// where the last one ended.
class FileposTargets {
 public:
  void add(std::string_view piece);
  // The targets once the last piece is in, in text order.
  std::vector<std::uint64_t> finish();

 private:
  std::string carry_;  // the end of the last piece that may start a target
  std::vector<std::uint64_t> found_;
};

// The text with `<a id="filepos{n}"></a>` inserted at each target offset
// (once per offset). An offset inside a tag places the anchor before that
// tag; one at or beyond the end places it at the end.
std::vector<std::uint8_t> insert_filepos_anchors(std::span<const std::uint8_t> text,
                                                 std::vector<std::uint64_t> targets);

// The same for one section of a text, the section starting at offset `base`
// and beginning with a tag; `targets` are offsets in the whole text, sorted,
// and those of the section are the ones from `base` up to `base` plus its
// length (all beyond when `last`); `next` moves past the targets used. The
// section with its anchors is appended to `out`.
void insert_section_anchors(std::string_view section, std::uint64_t base, bool last,
                            std::vector<std::uint64_t>::const_iterator& next,
                            std::vector<std::uint64_t>::const_iterator end, std::string& out);

}  // namespace pellix::mobi
