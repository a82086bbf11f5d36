#pragma once
// The HUFF/CDIC text decoder: a canonical Huffman code whose symbols are the
// phrases of a dictionary. One decoder is built per book from its HUFF record
// and the CDIC records after it, then decodes the text records one at a time.
// Compressed phrases are expanded on first use and kept expanded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::mobi::huffcdic {

// Limits on what hostile input can make the decoder produce.
// One text record decodes to a few kilobytes; anything beyond this is refused.
inline constexpr std::size_t kMaxRecordOutput = std::size_t{1} << 20;
// The expansion of one compressed phrase.
inline constexpr std::size_t kMaxPhraseExpansion = std::size_t{1} << 16;
// All expansions kept by one decoder together.
inline constexpr std::size_t kMaxExpandedBytes = std::size_t{64} << 20;

class HuffCdic {
 public:
  // Builds the decoder from the HUFF record and the CDIC records in order.
  static Result<HuffCdic> create(std::span<const std::uint8_t> huff, std::vector<std::vector<std::uint8_t>> cdics);

  // Decodes one text record (trailing entries already removed) and appends
  // the text to `out`. On failure `out` keeps what was appended before it.
  Status decompress(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out);

  std::size_t phrase_count() const { return dictionary_.size(); }

  struct Dict1Entry {
    std::uint8_t code_len = 0;
    bool terminal = false;
    std::uint32_t max_code = 0;
  };

 private:
  enum class PhraseState : std::uint8_t { Literal, Compressed, Expanding, Expanded };
  struct Phrase {
    std::uint32_t record = 0;  // index into cdics_, unused once expanded
    std::uint32_t offset = 0;  // into that record, or into expanded_ once expanded
    std::uint32_t length = 0;
    PhraseState state = PhraseState::Literal;
  };
  struct Frame;

  HuffCdic() = default;
  std::span<const std::uint8_t> phrase_bytes(const Phrase& p) const;

  std::array<Dict1Entry, 256> dict1_{};
  std::array<std::uint32_t, 33> mincode_{};
  std::array<std::uint32_t, 33> maxcode_{};
  std::vector<std::vector<std::uint8_t>> cdics_;
  std::vector<Phrase> dictionary_;
  std::vector<std::uint8_t> expanded_;  // every expansion, end to end
};

}  // namespace pellix::mobi::huffcdic
