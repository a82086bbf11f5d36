// Text decompression of the Kindle readers: a ~4 MB book of markup cut into
// 4096-byte records, compressed with the test builders' PalmDoc compressor,
// decompressed record by record onto the end of the book's text as the
// importers do. Throughput counts the decompressed bytes. Two references run
// in the same program, over the same records: zlib's inflate of each record
// deflated, and a plain copy of each record's text onto the book's (the floor
// any decoder pays).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kindle/builders.hpp"
#include "kindle/huffcdic_builder.hpp"
#include "mobi/huffcdic.hpp"
#include "mobi/palmdoc.hpp"

namespace {

using pellix_test::kindle::Bytes;

// Prose-like markup: paragraphs of words from a vocabulary of a few thousand
// made-up words drawn with a Zipf-like skew (frequent short words, a long
// tail), with punctuation, accented letters and inline markup, so the
// compressed records mix literals, space pairs and back-references as book
// text does.
std::string book_text(std::size_t size) {
  static const char* kSyllables[] = {"ka", "lo", "mer", "tis", "an", "dre", "u", "vel", "sho", "pri", "gan", "e",
                                     "ri", "to", "wen", "bal", "cor", "fi", "nu", "ste", "\xC3\xA9", "ith", "ou", "ph"};
  std::mt19937 rng(42);
  std::vector<std::string> words = {"the", "and", "of", "a", "to", "in", "was", "he", "she", "it", "that", "his"};
  while (words.size() < 4000) {
    std::string w;
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) w += kSyllables[rng() % std::size(kSyllables)];
    words.push_back(w);
  }
  auto pick = [&] {
    // Inverse-rank skew: index = N^u - 1 for u uniform in [0, 1).
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    return static_cast<std::size_t>(std::pow(static_cast<double>(words.size()), u)) - 1;
  };
  std::string text;
  text.reserve(size + 1024);
  while (text.size() < size) {
    text += "<p class=\"calibre1\">";
    int count = 40 + static_cast<int>(rng() % 80);
    for (int w = 0; w < count; ++w) {
      if (w) text += ' ';
      bool emphasis = rng() % 40 == 0;
      if (emphasis) text += "<i>";
      text += words[pick()];
      if (emphasis) text += "</i>";
      if (rng() % 12 == 0) text += rng() % 2 ? "," : ";";
    }
    text += ".</p>\n";
  }
  text.resize(size);
  return text;
}

void palmdoc_decompress(benchmark::State& state, pellix_test::kindle::MatchSearch search) {
  std::string text = book_text(4 << 20);
  std::vector<Bytes> records;
  for (std::size_t at = 0; at < text.size(); at += 4096)
    records.push_back(pellix_test::kindle::palmdoc_compress(std::string_view(text).substr(at, 4096), search));
  std::vector<std::uint8_t> book;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    book.clear();
    for (const auto& r : records) {
      if (auto s = pellix::mobi::palmdoc::decompress_append(r, book); !s) state.SkipWithError(s.error().message.c_str());
    }
    out_bytes = book.size();
    benchmark::DoNotOptimize(book.data());
  }
  if (out_bytes != text.size()) state.SkipWithError("decompressed size differs from the text");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out_bytes));
  std::size_t packed = 0;
  for (const auto& r : records) packed += r.size();
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(text.size());
}

// Records compressed as the books' own compressors do, with the longest
// back-reference the window holds.
void BM_PalmDocDecompress(benchmark::State& state) {
  palmdoc_decompress(state, pellix_test::kindle::MatchSearch::kLongest);
}
BENCHMARK(BM_PalmDocDecompress)->Unit(benchmark::kMillisecond);

// The same text with the first match a hash finds: many more, shorter
// back-references, so more tokens per byte of output (a harder case).
void BM_PalmDocDecompressShortMatches(benchmark::State& state) {
  palmdoc_decompress(state, pellix_test::kindle::MatchSearch::kLastOnly);
}
BENCHMARK(BM_PalmDocDecompressShortMatches)->Unit(benchmark::kMillisecond);

std::vector<std::string> text_records() {
  std::string text = book_text(4 << 20);
  std::vector<std::string> records;
  for (std::size_t at = 0; at < text.size(); at += 4096) records.emplace_back(std::string_view(text).substr(at, 4096));
  return records;
}

void BM_ReferenceZlibInflate(benchmark::State& state) {
  auto records = text_records();
  std::vector<std::vector<Bytef>> packed;
  for (const auto& r : records) {
    uLongf len = compressBound(r.size());
    std::vector<Bytef> p(len);
    compress2(p.data(), &len, reinterpret_cast<const Bytef*>(r.data()), r.size(), 6);
    p.resize(len);
    packed.push_back(std::move(p));
  }
  std::vector<std::uint8_t> book;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    book.clear();
    for (std::size_t k = 0; k < packed.size(); ++k) {
      const std::size_t at = book.size();
      book.resize(at + records[k].size());
      uLongf len = records[k].size();
      uncompress(book.data() + at, &len, packed[k].data(), packed[k].size());
      book.resize(at + len);
    }
    out_bytes = book.size();
    benchmark::DoNotOptimize(book.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out_bytes));
}
BENCHMARK(BM_ReferenceZlibInflate)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopy(benchmark::State& state) {
  auto records = text_records();
  std::vector<std::uint8_t> book;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    book.clear();
    for (const auto& r : records) book.insert(book.end(), r.begin(), r.end());
    out_bytes = book.size();
    benchmark::DoNotOptimize(book.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out_bytes));
}
BENCHMARK(BM_ReferenceCopy)->Unit(benchmark::kMillisecond);

// HUFF/CDIC: the same text encoded by the test builders' encoder (every byte
// and the 1500 most frequent words as phrases, the words stored compressed),
// decoded record by record with one decoder as the importers do. The first
// benchmark reuses a decoder whose phrases are already expanded (the state
// after the book's first records); the second builds a fresh decoder each
// time, so it also pays for building the tables and expanding every phrase.
const pellix_test::kindle::HuffCdicBook& huffcdic_book() {
  static const auto book = pellix_test::kindle::encode_huffcdic(book_text(4 << 20), {});
  return book;
}

std::size_t decode_all(benchmark::State& state, pellix::mobi::huffcdic::HuffCdic& decoder,
                       const pellix_test::kindle::HuffCdicBook& book) {
  std::size_t out_bytes = 0;
  std::vector<std::uint8_t> plain;
  for (const auto& r : book.records) {
    plain.clear();
    if (auto s = decoder.decompress(r, plain); !s) state.SkipWithError(s.error().message.c_str());
    out_bytes += plain.size();
    benchmark::DoNotOptimize(plain.data());
  }
  return out_bytes;
}

void BM_HuffCdicDecompress(benchmark::State& state) {
  const auto& book = huffcdic_book();
  auto decoder = pellix::mobi::huffcdic::HuffCdic::create(book.huff, book.cdics);
  if (!decoder) return state.SkipWithError(decoder.error().message.c_str());
  decode_all(state, *decoder, book);
  std::size_t out_bytes = 0;
  for (auto _ : state) out_bytes = decode_all(state, *decoder, book);
  if (out_bytes != (4u << 20)) state.SkipWithError("decompressed size differs from the text");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out_bytes));
  std::size_t packed = 0;
  for (const auto& r : book.records) packed += r.size();
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(out_bytes);
}
BENCHMARK(BM_HuffCdicDecompress)->Unit(benchmark::kMillisecond);

void BM_HuffCdicFreshDecoder(benchmark::State& state) {
  const auto& book = huffcdic_book();
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto decoder = pellix::mobi::huffcdic::HuffCdic::create(book.huff, book.cdics);
    if (!decoder) return state.SkipWithError(decoder.error().message.c_str());
    out_bytes = decode_all(state, *decoder, book);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out_bytes));
}
BENCHMARK(BM_HuffCdicFreshDecoder)->Unit(benchmark::kMillisecond);

}  // namespace
