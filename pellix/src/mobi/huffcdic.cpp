#include "mobi/huffcdic.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

namespace pellix::mobi::huffcdic {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

bool starts_with(std::span<const std::uint8_t> b, const char (&tag)[5], std::uint32_t header_len) {
  return b.size() >= 8 && std::memcmp(b.data(), tag, 4) == 0 && be32(b.data() + 4) == header_len;
}

// The 64 bits from `pos`, reading zeros beyond the input (its 8 bytes of
// padding and whatever lies past them).
std::uint64_t window(std::span<const std::uint8_t> in, std::size_t pos) {
  if (pos + 8 <= in.size()) {
    std::uint64_t v;
    std::memcpy(&v, in.data() + pos, 8);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (pos + i < in.size() ? in[pos + i] : 0);
  return v;
}

// Built out of line: inlined into the decoder's loop, the moves of this
// message's string set off GCC 12's -Warray-bounds (a false alarm).
[[gnu::noinline]] Error expansions_too_large() {
  return Error::invalid_data("HUFF/CDIC: phrase expansions exceed " + std::to_string(kMaxExpandedBytes) + " bytes");
}

}  // namespace

// One input being decoded: the text record at the bottom of the stack, above
// it the compressed phrases whose expansion is under way.
struct HuffCdic::Frame {
  std::span<const std::uint8_t> input;
  std::size_t pos = 0;
  std::uint64_t x = 0;
  int n = 32;
  std::int64_t budget = 0;
  std::uint32_t phrase = 0;  // the phrase being expanded (not for the record)
  std::vector<std::uint8_t> expansion;

  Frame(std::span<const std::uint8_t> in, std::uint32_t p)
      : input(in), x(window(in, 0)), budget(static_cast<std::int64_t>(in.size()) * 8), phrase(p) {}
};

Result<HuffCdic> HuffCdic::create(std::span<const std::uint8_t> huff, std::vector<std::vector<std::uint8_t>> cdics) {
  if (huff.size() < 24 || !starts_with(huff, "HUFF", 24)) return std::unexpected(Error::invalid_data("Invalid HUFF header"));
  const std::uint64_t off1 = be32(huff.data() + 8);
  const std::uint64_t off2 = be32(huff.data() + 12);
  if (huff.size() < off1 + 1024) return std::unexpected(Error::invalid_data("HUFF dict1 truncated"));
  if (huff.size() < off2 + 256) return std::unexpected(Error::invalid_data("HUFF dict2 truncated"));

  HuffCdic d;
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t v = be32(huff.data() + off1 + 4 * i);
    Dict1Entry& e = d.dict1_[i];
    e.code_len = static_cast<std::uint8_t>(v & 0x1F);
    e.terminal = (v & 0x80) != 0;
    e.max_code = e.code_len == 0 ? 0 : (((v >> 8) + 1) << (32 - e.code_len)) - 1;
  }
  for (unsigned len = 1; len <= 32; ++len) {
    const std::uint8_t* p = huff.data() + off2 + 8 * (len - 1);
    const unsigned shift = 32 - len;
    d.mincode_[len] = be32(p) << shift;
    d.maxcode_[len] = ((be32(p + 4) + 1) << shift) - 1;
  }

  for (std::size_t r = 0; r < cdics.size(); ++r) {
    const auto& rec = cdics[r];
    if (rec.size() < 16 || !starts_with(rec, "CDIC", 16)) return std::unexpected(Error::invalid_data("Invalid CDIC header"));
    const std::uint64_t total = be32(rec.data() + 8);
    const unsigned bits = be32(rec.data() + 12) & 0x3F;
    const std::uint64_t loaded = d.dictionary_.size();
    const std::uint64_t n = loaded >= total ? 0 : std::min<std::uint64_t>(std::uint64_t{1} << bits, total - loaded);
    if (rec.size() < 16 + 2 * n) return std::unexpected(Error::invalid_data("CDIC offset table truncated"));
    d.dictionary_.reserve(d.dictionary_.size() + n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t at = 16 + std::uint64_t{be16(rec.data() + 16 + 2 * i)};
      if (at + 2 > rec.size()) return std::unexpected(Error::invalid_data("CDIC entry truncated"));
      const std::uint16_t w = be16(rec.data() + at);
      const std::uint64_t len = std::min<std::uint64_t>(w & 0x7FFF, rec.size() - at - 2);
      d.dictionary_.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(at + 2),
                               static_cast<std::uint32_t>(len),
                               (w & 0x8000) ? PhraseState::Literal : PhraseState::Compressed});
    }
  }
  d.cdics_ = std::move(cdics);
  return d;
}

std::span<const std::uint8_t> HuffCdic::phrase_bytes(const Phrase& p) const {
  if (p.state == PhraseState::Expanded) return {expanded_.data() + p.offset, p.length};
  return {cdics_[p.record].data() + p.offset, p.length};
}

Status HuffCdic::decompress(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out) {
  const std::size_t out_start = out.size();
  std::vector<Frame> stack;
  stack.emplace_back(record, 0);

  // Appends to the output of the frame on top: the caller's buffer for the
  // record, the frame's own buffer for a phrase.
  auto append = [&](std::span<const std::uint8_t> bytes) -> Status {
    Frame& f = stack.back();
    if (stack.size() == 1) {
      if (out.size() - out_start + bytes.size() > kMaxRecordOutput)
        return std::unexpected(
            Error::invalid_data("HUFF/CDIC: text record expands beyond " + std::to_string(kMaxRecordOutput) + " bytes"));
      out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
      if (f.expansion.size() + bytes.size() > kMaxPhraseExpansion)
        return std::unexpected(Error::invalid_data(
            "HUFF/CDIC: phrase " + std::to_string(f.phrase) + " expands beyond " +
                                std::to_string(kMaxPhraseExpansion) + " bytes"));
      f.expansion.insert(f.expansion.end(), bytes.begin(), bytes.end());
    }
    return {};
  };

  auto step = [&]() -> Status {
    Frame& f = stack.back();
    if (f.budget <= 0) {
      // This input is done. A finished phrase is stored and handed to the
      // input that used it.
      if (stack.size() == 1) {
        stack.pop_back();
        return {};
      }
      if (expanded_.size() + f.expansion.size() > kMaxExpandedBytes)
        return std::unexpected(expansions_too_large());
      Phrase& p = dictionary_[f.phrase];
      p.offset = static_cast<std::uint32_t>(expanded_.size());
      p.length = static_cast<std::uint32_t>(f.expansion.size());
      expanded_.insert(expanded_.end(), f.expansion.begin(), f.expansion.end());
      p.state = PhraseState::Expanded;
      stack.pop_back();
      return append(phrase_bytes(p));
    }
    if (f.n <= 0) {
      f.pos += 4;
      f.x = window(f.input, f.pos);
      f.n += 32;
    }
    const std::uint32_t code = static_cast<std::uint32_t>(f.x >> f.n);
    const Dict1Entry& e = dict1_[code >> 24];
    unsigned len = e.code_len;
    std::uint32_t max = e.max_code;
    if (!e.terminal) {
      while (len < 32 && code < mincode_[len]) ++len;
      max = maxcode_[len];
    }
    if (len == 0) return std::unexpected(Error::invalid_data("HUFF/CDIC: zero-length code"));
    f.budget -= len;
    if (f.budget < 0) {
      f.budget = 0;
      return {};
    }
    const std::uint32_t index = (max - code) >> (32 - len);
    if (index >= dictionary_.size())
      return std::unexpected(
          Error::invalid_data("Dictionary index " + std::to_string(index) + " out of bounds (len " +
                              std::to_string(dictionary_.size()) + ")"));
    f.n -= static_cast<int>(len);
    Phrase& p = dictionary_[index];
    switch (p.state) {
      case PhraseState::Literal:
      case PhraseState::Expanded:
        return append(phrase_bytes(p));
      case PhraseState::Expanding:
        return std::unexpected(Error::invalid_data("HUFF/CDIC: phrase " + std::to_string(index) + " refers to itself"));
      case PhraseState::Compressed:
        p.state = PhraseState::Expanding;
        stack.emplace_back(phrase_bytes(p), index);
        return {};
    }
    return {};
  };

  while (!stack.empty()) {
    if (auto s = step(); !s) {
      // Phrases whose expansion was cut short stay compressed.
      for (std::size_t i = 1; i < stack.size(); ++i) dictionary_[stack[i].phrase].state = PhraseState::Compressed;
      return s;
    }
  }
  return {};
}

}  // namespace pellix::mobi::huffcdic
