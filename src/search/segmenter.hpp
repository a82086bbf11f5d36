#pragma once
// Chinese word segmentation shared by the full-text index and its queries:
// one process-wide dictionary-based word breaker behind one lock.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace search::repo {

// The words of `text` in order, each trimmed of whitespace, empty pieces
// dropped. None when `text` holds no Han character (the segmenter is then
// neither created nor locked) or when no word is left. A failure of the
// segmenter fails this call only; the next call tries again.
core::Result<std::optional<std::vector<std::string>>> segment_han(std::string_view text);

}  // namespace search::repo
