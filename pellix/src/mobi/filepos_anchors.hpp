#pragma once
// Position targets of a MOBI6 text: links name byte offsets of the text
// ("filepos=00001234"); an empty anchor with the id "filepos{n}" is placed at
// each such offset so that the links resolve in the converted document.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pellix::mobi {

// The offsets named by the text's unquoted "filepos=" attributes, in text order.
std::vector<std::uint64_t> collect_filepos_targets(std::string_view text);

// The text with `<a id="filepos{n}"></a>` inserted at each target offset
// (once per offset). An offset inside a tag places the anchor before that
// tag; one at or beyond the end places it at the end.
std::vector<std::uint8_t> insert_filepos_anchors(std::span<const std::uint8_t> text,
                                                 std::vector<std::uint64_t> targets);

}  // namespace pellix::mobi
