#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "search/hybrid_merge.hpp"

namespace {

using search::SearchHitDto;
using search::repo::hit_key;
using search::repo::merge_hits;

SearchHitDto hit(std::string book, std::optional<std::string> cfi, std::string snippet, double rank) {
  SearchHitDto h;
  h.book_id = std::move(book);
  h.book_title = "T";
  h.format = "epub";
  h.cfi = std::move(cfi);
  h.snippet = std::move(snippet);
  h.rank = rank;
  return h;
}

TEST(HybridMerge, HitKey) {
  EXPECT_EQ(hit_key("b", std::string("  /6/4!/2  "), "x"), "b|cfi|/6/4!/2");
  EXPECT_EQ(hit_key("b", std::string(" \t"), "a <mark>b</mark>\n\n  c "), "b|snip|a b c");
  EXPECT_EQ(hit_key("b", std::nullopt, ""), "b|snip|");
  // 72 characters, counted as code points.
  std::string han;
  for (int i = 0; i < 80; ++i) han += "字";
  std::string want = "b|snip|";
  for (int i = 0; i < 72; ++i) want += "字";
  EXPECT_EQ(hit_key("b", std::nullopt, han), want);
}

TEST(HybridMerge, SameChunkMergesAndRanksCombine) {
  // Lexical: best bm25 -4 (score 1) and -2 (score 0.5). Vector ranks come
  // from hit_from_vector: rank 0 is a perfect score.
  std::vector<SearchHitDto> lex = {hit("b", std::string("/2"), "<mark>x</mark> one", -4.0),
                                   hit("b", std::nullopt, "two  <mark>y</mark>\nz", -2.0)};
  auto both = hit("b", std::string(" /2 "), "vector one", 0.0);
  both.chapter_key = "ch1";
  both.chapter_title = "One";
  auto no_cfi = hit("b", std::nullopt, "two y z", 0.5);
  auto vec_only = hit("b", std::string("/9"), "nine", 0.2);
  auto merged = merge_hits(lex, {both, no_cfi, vec_only}, 10);

  ASSERT_EQ(merged.size(), 3u);
  EXPECT_DOUBLE_EQ(merged[0].rank, 0.0);  // found by both at best scores
  EXPECT_EQ(merged[0].cfi, "/2");         // the lexical hit's own values stay
  EXPECT_EQ(merged[0].snippet, "<mark>x</mark> one");
  EXPECT_EQ(merged[0].chapter_key, "ch1");  // absent in the lexical hit: taken from the vector hit
  EXPECT_EQ(merged[0].chapter_title, "One");
  EXPECT_DOUBLE_EQ(merged[1].rank, 1.0 - 0.65 * 0.8);  // vector only
  EXPECT_EQ(merged[1].cfi, "/9");
  EXPECT_DOUBLE_EQ(merged[2].rank, 1.0 - (0.65 * 0.5 + 0.35 * 0.5));  // snippet key merge
  EXPECT_EQ(merged[2].snippet, "two  <mark>y</mark>\nz");
}

TEST(HybridMerge, LimitsBooksAndOddRanks) {
  std::vector<SearchHitDto> lex = {hit("a", std::nullopt, "same text", -1.0),
                                   hit("c", std::nullopt, "other", std::numeric_limits<double>::quiet_NaN())};
  std::vector<SearchHitDto> vec = {hit("b", std::nullopt, "same text", 0.0)};
  auto merged = merge_hits(lex, vec, 10);
  ASSERT_EQ(merged.size(), 3u);  // same text in two books never merges
  EXPECT_EQ(merged[0].book_id, "b");
  EXPECT_DOUBLE_EQ(merged[0].rank, 0.35);
  EXPECT_EQ(merged[1].book_id, "a");
  EXPECT_DOUBLE_EQ(merged[1].rank, 0.65);
  EXPECT_DOUBLE_EQ(merged[2].rank, 1.0);  // a rank that is not finite scores 0

  EXPECT_EQ(merge_hits(lex, vec, 1).size(), 1u);

  // An empty lexical snippet takes the vector hit's.
  auto empty = merge_hits({hit("a", std::string("/1"), "  ", -1.0)}, {hit("a", std::string("/1"), "text", 0.5)}, 5);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].snippet, "text");
}

}  // namespace
