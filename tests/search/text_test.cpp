#include <gtest/gtest.h>

#include "search/match_query.hpp"
#include "search/snippet.hpp"
#include "search/segmenter.hpp"
#include "search/text.hpp"

namespace {

using search::repo::build_match_query;
using search::repo::build_quoted_match_query;
using search::repo::join_han_spaces;

TEST(SearchText, HanRangesAndWhitespace) {
  struct Case { char32_t c; bool han; };
  const Case cases[] = {{U'中', true}, {0x3400, true}, {0x4DBF, true}, {0x4E00, true}, {0x9FFF, true},
                        {0xF900, true}, {0xFAFF, true}, {0x20000, true}, {0x2A6DF, true}, {0x2A700, true},
                        {0x2EBEF, true}, {0x33FF, false}, {0x2A6E0, false}, {0x2EBF0, false}, {U'あ', false},
                        {U'한', false}, {U'，', false}, {0x2E80, false}, {U'a', false}};
  for (const auto& c : cases) EXPECT_EQ(search::repo::is_han(c.c), c.han) << std::hex << uint32_t(c.c);

  EXPECT_EQ(search::text::trim("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(search::text::trim(" \t "), "");
  const auto words = search::text::split_white_space("  a\u00A0 b\u3000c ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2], "c");
}

TEST(SearchText, JoinHanSpaces) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"中 国", "中国"},
      {"中  国", "中  国"},               // two spaces stay
      {"<mark>中</mark> 国", "<mark>中</mark> 国"},  // next to a tag
      {"中 a 国", "中 a 国"},
      {"中\t国", "中\t国"},               // only U+0020 goes
      {" 中 国 文 ", " 中国文 "},
      {"…中 国…", "…中国…"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_han_spaces(c.in), c.out) << c.in;
}

TEST(SearchText, SegmentHan) {
  auto none = search::repo::segment_han("hello world 123 こんにちは 한국어");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto words = search::repo::segment_han("北京 2024年");
  ASSERT_TRUE(words);
  ASSERT_TRUE(*words);
  EXPECT_EQ(**words, (std::vector<std::string>{"北京", "2024", "年"}));
}

TEST(SearchText, MatchQuery) {
  struct Case { const char* query; const char* match; };
  const Case cases[] = {
      {"hello world", "hello world"},
      {"  hello \t world  ", "hello world"},
      {" \t ", ""},
      {"北京大学", "北京* 大学*"},
      {"iPhone手机", "iPhone 手机*"},
      {"title:foo", "title:foo"},
      {"foo*", "foo*"},
      {"\"exact phrase\" x", "\"exact phrase\" x"},
      {"(a OR b)", "(a OR b)"},
      {"a NEAR b", "a NEAR b"},
      {"a near b", "a near b"},
      {"e-mail", "e-mail"},
  };
  for (const auto& c : cases) {
    auto m = build_match_query(c.query);
    ASSERT_TRUE(m) << c.query;
    EXPECT_EQ(*m, c.match) << c.query;
  }
}

TEST(SearchText, QuotedMatchQuery) {
  EXPECT_EQ(build_quoted_match_query("title:foo"), "\"title:foo\"");
  EXPECT_EQ(build_quoted_match_query("a \"b c\"  \"\""), "\"a\" \"b\" \"c\" \"\"");
  EXPECT_EQ(build_quoted_match_query("  "), "");
}

}  // namespace

TEST(SearchText, SnippetShowsTheChunksOwnText) {
  using search::repo::book_snippet;
  using search::repo::own_chunk_text;
  const std::string own = "第一行文字。\n长期阅读能够改变一个人";
  const std::string stored = own + "\n第一 行 文字 。 长期 阅读 能够 改变 一个 人";
  EXPECT_EQ(own_chunk_text(stored), own);
  EXPECT_EQ(own_chunk_text("plain text\nsecond line"), "plain text\nsecond line");  // no word list
  EXPECT_EQ(own_chunk_text("中文\n不是 词表"), "中文\n不是 词表");  // a last line that is not the word list
  // The last line is the word list only when it holds exactly the text's
  // other characters: one more, one fewer or one changed is not.
  for (const std::string s : {"中文字\n中 文", "中文\n中 文 字", "中文字\n中 又 字", "中文字\n中 文字 字"}) {
    EXPECT_EQ(own_chunk_text(s), s);
  }
  EXPECT_EQ(own_chunk_text("中 文\t字\n中文  字 "), "中 文\t字");
  EXPECT_EQ(own_chunk_text("中\xff文\n中 \xff 文"), "中\xff文");

  struct Case { std::string stored, engine, expected; };
  const std::string long_own = std::string(30, 'a') + "阅读" + std::string(60, 'b');
  const Case cases[] = {
      // The engine's snippet came from the word list: made again from the text.
      {stored, "长期 <mark>阅读</mark> 能够", "第一行文字。\n长期<mark>阅读</mark>能够改变一个人"},
      // Every matched word in the window is marked, each where it stands.
      {stored, "<mark>长期</mark> <mark>阅读</mark>", "第一行文字。\n<mark>长期</mark><mark>阅读</mark>能够改变一个人"},
      // A long text is cut around the first match, the cuts marked.
      {long_own + "\n" + std::string(30, 'a') + " 阅读 " + std::string(60, 'b'), "<mark>阅读</mark>",
       "\u2026" + std::string(20, 'a') + "<mark>阅读</mark>" + std::string(42, 'b') + "\u2026"},
      // A chunk without Han characters keeps the engine's snippet.
      {"the quick fox", "the quick <mark>fox</mark>", "the quick <mark>fox</mark>"},
      // No matched word found in the text: the engine's snippet, spaces joined.
      {stored, "<mark>书本</mark> 中 国", "<mark>书本</mark> 中国"},
  };
  for (const auto& c : cases) EXPECT_EQ(book_snippet(c.stored, c.engine), c.expected) << c.engine;
}
