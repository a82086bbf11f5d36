#pragma once
// Test writers for HUFF and CDIC records and our own HUFF/CDIC encoder: a
// canonical code over a phrase dictionary (every byte plus the text's common
// words, the words optionally stored compressed), written in the layout the
// reader decodes. These builders are the only source of HUFF/CDIC books.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <queue>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix_test::kindle {

using ByteVec = std::vector<std::uint8_t>;

inline void hc_put32(ByteVec& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void hc_put16(ByteVec& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// A HUFF record: header, table 1 (256 words) at 24, table 2 (32 pairs) after it.
inline ByteVec huff_record(const std::array<std::uint32_t, 256>& dict1,
                           const std::array<std::pair<std::uint32_t, std::uint32_t>, 32>& dict2) {
  ByteVec b{'H', 'U', 'F', 'F'};
  hc_put32(b, 24);
  hc_put32(b, 24);
  hc_put32(b, 24 + 1024);
  hc_put32(b, 0);
  hc_put32(b, 0);
  for (auto v : dict1) hc_put32(b, v);
  for (auto [lo, hi] : dict2) {
    hc_put32(b, lo);
    hc_put32(b, hi);
  }
  return b;
}

struct CdicPhrase {
  ByteVec bytes;
  bool literal = true;
};

// CDIC records holding `phrases` in order, 2^bits phrases per record.
inline std::vector<ByteVec> cdic_records(const std::vector<CdicPhrase>& phrases, unsigned bits) {
  std::vector<ByteVec> out;
  const std::size_t per = std::size_t{1} << bits;
  for (std::size_t first = 0; first < phrases.size() || (first == 0 && phrases.empty()); first += per) {
    const std::size_t n = std::min(per, phrases.size() - first);
    ByteVec b{'C', 'D', 'I', 'C'};
    hc_put32(b, 16);
    hc_put32(b, static_cast<std::uint32_t>(phrases.size()));
    hc_put32(b, bits);
    ByteVec data;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t off = 2 * n + data.size();
      if (off > 0xFFFF) throw std::length_error("CDIC record too large");
      hc_put16(b, static_cast<std::uint16_t>(off));
      const auto& p = phrases[first + i];
      hc_put16(data, static_cast<std::uint16_t>(p.bytes.size() | (p.literal ? 0x8000 : 0)));
      data.insert(data.end(), p.bytes.begin(), p.bytes.end());
    }
    b.insert(b.end(), data.begin(), data.end());
    out.push_back(std::move(b));
    if (phrases.empty()) break;
  }
  return out;
}

// A canonical code for dictionary indexes whose code lengths never fall as the
// index grows. Shorter codes take the high code values; within one length the
// lower index gets the higher code.
struct HuffCode {
  std::vector<std::uint32_t> code;  // right-aligned code of each index
  std::vector<std::uint8_t> len;
  std::array<std::uint32_t, 256> dict1{};
  std::array<std::pair<std::uint32_t, std::uint32_t>, 32> dict2{};
};

inline HuffCode canonical_code(std::span<const std::uint8_t> lengths) {
  HuffCode h;
  h.code.resize(lengths.size());
  h.len.assign(lengths.begin(), lengths.end());
  std::array<std::uint64_t, 33> boundary{};  // lowest left-aligned code of length <= L
  std::array<std::uint32_t, 33> maxv{};
  std::uint64_t top = std::uint64_t{1} << 32;
  boundary[0] = top;
  std::size_t i = 0;
  for (unsigned L = 1; L <= 32; ++L) {
    const std::size_t base = i;
    while (i < lengths.size() && lengths[i] == L) ++i;
    if (i < lengths.size() && lengths[i] < L) throw std::invalid_argument("code lengths must not fall");
    const std::uint64_t k = i - base;
    const unsigned shift = 32 - L;
    const std::uint64_t min_code = (top >> shift) - k;
    if ((top >> shift) < k) throw std::invalid_argument("code lengths break the Kraft inequality");
    for (std::size_t j = base; j < i; ++j) h.code[j] = static_cast<std::uint32_t>(min_code + k - 1 - (j - base));
    maxv[L] = k ? static_cast<std::uint32_t>(base + min_code + k - 1) : 0;
    top = min_code << shift;
    boundary[L] = top;
    h.dict2[L - 1] = {static_cast<std::uint32_t>(min_code), maxv[L]};
  }
  if (i != lengths.size()) throw std::invalid_argument("code length above 32");
  for (std::uint32_t p = 0; p < 256; ++p) {
    const std::uint64_t at = std::uint64_t{p} << 24;
    std::uint32_t v = 9;  // not terminal: the reader searches lengths from 9
    for (unsigned L = 1; L <= 8; ++L)
      if (at >= boundary[L] && at < boundary[L - 1]) v = (maxv[L] << 8) | 0x80 | L;
    h.dict1[p] = v;
  }
  return h;
}

// Codes of `indexes` written most significant bit first, zero-padded to a byte.
inline ByteVec encode_indexes(const HuffCode& h, std::span<const std::uint32_t> indexes) {
  ByteVec out;
  std::uint64_t acc = 0;
  unsigned bits = 0;
  for (auto ix : indexes) {
    acc = (acc << h.len[ix]) | h.code[ix];
    bits += h.len[ix];
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
    acc &= (std::uint64_t{1} << bits) - 1;
  }
  if (bits) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  return out;
}

// Huffman code lengths for the given weights (all at least 1).
inline std::vector<std::uint8_t> huffman_lengths(std::span<const std::uint64_t> weights) {
  struct Node {
    std::uint64_t w;
    int left, right;
  };
  std::vector<Node> nodes;
  using Item = std::pair<std::uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    nodes.push_back({weights[i], -1, -1});
    q.push({weights[i], static_cast<int>(i)});
  }
  while (q.size() > 1) {
    auto [wa, a] = q.top();
    q.pop();
    auto [wb, b] = q.top();
    q.pop();
    nodes.push_back({wa + wb, a, b});
    q.push({wa + wb, static_cast<int>(nodes.size() - 1)});
  }
  std::vector<std::uint8_t> len(weights.size(), 1);
  std::vector<std::pair<int, unsigned>> stack{{static_cast<int>(nodes.size() - 1), 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    if (nodes[n].left < 0) {
      if (d > 32) throw std::length_error("Huffman code longer than 32 bits");
      len[n] = static_cast<std::uint8_t>(std::max(1u, d));
    } else {
      stack.push_back({nodes[n].left, d + 1});
      stack.push_back({nodes[n].right, d + 1});
    }
  }
  return len;
}

struct HuffCdicBook {
  ByteVec huff;
  std::vector<ByteVec> cdics;
  std::vector<ByteVec> records;  // compressed text records
  std::vector<ByteVec> plain;    // the same records uncompressed
  std::size_t phrase_count = 0;
};

struct HuffCdicOptions {
  std::size_t record_size = 4096;
  bool compressed_words = true;  // store word phrases compressed
  unsigned cdic_bits = 8;
  std::size_t max_words = 1500;
};

// Encodes `text` as HUFF/CDIC text records of `record_size` bytes each.
inline HuffCdicBook encode_huffcdic(std::string_view text, HuffCdicOptions opt = {}) {
  // Phrases: the 256 single bytes, then the most frequent words with the
  // space after them.
  std::map<std::string, std::uint64_t> word_count;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i + 1 && j < text.size() && text[j] == ' ') {
      ++word_count[std::string(text.substr(i, j + 1 - i))];
      i = j + 1;
    } else {
      i = std::max(j, i + 1);
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> ranked;
  for (auto& [w, c] : word_count)
    if (c >= 2) ranked.push_back({c, w});
  std::sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  if (ranked.size() > opt.max_words) ranked.resize(opt.max_words);

  std::vector<std::string> phrases;
  for (int c = 0; c < 256; ++c) phrases.push_back(std::string(1, static_cast<char>(c)));
  for (auto& r : ranked) phrases.push_back(r.second);
  std::map<std::string, std::uint32_t, std::less<>> lookup;
  std::size_t longest = 1;
  for (std::uint32_t i = 0; i < phrases.size(); ++i) {
    lookup[phrases[i]] = i;
    longest = std::max(longest, phrases[i].size());
  }
  // Greedy longest match; `self` is never used (a phrase is not coded by itself).
  auto tokenize = [&](std::string_view s, std::int64_t self) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
      std::uint32_t best = static_cast<unsigned char>(s[i]);
      std::size_t best_len = 1;
      for (std::size_t n = std::min(longest, s.size() - i); n > 1; --n) {
        auto it = lookup.find(s.substr(i, n));
        if (it != lookup.end() && static_cast<std::int64_t>(it->second) != self) {
          best = it->second;
          best_len = n;
          break;
        }
      }
      out.push_back(best);
      i += best_len;
    }
    return out;
  };

  std::vector<std::vector<std::uint32_t>> record_tokens, phrase_tokens(phrases.size());
  std::vector<std::uint64_t> weight(phrases.size(), 1);
  for (std::size_t at = 0; at < text.size(); at += opt.record_size) {
    record_tokens.push_back(tokenize(text.substr(at, opt.record_size), -1));
    for (auto t : record_tokens.back()) ++weight[t];
  }
  if (opt.compressed_words)
    for (std::size_t i = 256; i < phrases.size(); ++i) {
      phrase_tokens[i] = tokenize(phrases[i], static_cast<std::int64_t>(i));
      for (auto t : phrase_tokens[i]) ++weight[t];
    }

  // Dictionary order: by code length, so the reader's index arithmetic holds.
  auto lens = huffman_lengths(weight);
  std::vector<std::uint32_t> order(phrases.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return lens[a] < lens[b]; });
  std::vector<std::uint32_t> index_of(phrases.size());
  std::vector<std::uint8_t> sorted_lens;
  for (std::uint32_t k = 0; k < order.size(); ++k) {
    index_of[order[k]] = k;
    sorted_lens.push_back(lens[order[k]]);
  }
  HuffCode code = canonical_code(sorted_lens);
  auto encode = [&](const std::vector<std::uint32_t>& toks) {
    std::vector<std::uint32_t> ix;
    for (auto t : toks) ix.push_back(index_of[t]);
    return encode_indexes(code, ix);
  };

  std::vector<CdicPhrase> dict;
  for (auto p : order) {
    if (opt.compressed_words && p >= 256)
      dict.push_back({encode(phrase_tokens[p]), false});
    else
      dict.push_back({ByteVec(phrases[p].begin(), phrases[p].end()), true});
  }

  HuffCdicBook book;
  book.huff = huff_record(code.dict1, code.dict2);
  book.cdics = cdic_records(dict, opt.cdic_bits);
  book.phrase_count = dict.size();
  for (std::size_t r = 0; r < record_tokens.size(); ++r) {
    book.records.push_back(encode(record_tokens[r]));
    auto part = text.substr(r * opt.record_size, opt.record_size);
    book.plain.push_back(ByteVec(part.begin(), part.end()));
  }
  return book;
}

}  // namespace pellix_test::kindle
