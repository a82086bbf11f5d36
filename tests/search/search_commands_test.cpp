/*
 * Runs the index and query commands against a real database holding one book of four chunks, and
 * checks both the JSON replies and the stored rows. SetUp adds and indexes that book; a test may
 * add more through the fixture's helpers, and then queries by command name, so argument reading,
 * query building, ranking and snippets are exercised together. Where a reply can't show the
 * result, stored_texts or a direct SELECT reads search_chunks_fts. Failures are provoked with a
 * trigger, malformed arguments or a database path that can't be opened.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "search_fixture.hpp"

namespace {

using search_test::Json;

class SearchCommands : public search_test::Library {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since add_book and index_book work on its database.
    Library::SetUp();
    add_book("b1", "北京游记", std::string("老舍"));
    // Hit counts in the tests depend on these exact texts. "fox" occurs in c2 and c4 only, c2
    // mixes Latin and Han so that one query can need both, c3 holds words that collide with query
    // syntax, and c4 is the one with a page but no chapterTitle.
    index_book("b1", Json::array({
                         {{"chapterKey", "c1"}, {"chapterTitle", "第一章"}, {"cfi", "/6/2"}, {"text", "北京大学是中国著名的高等学府，位于北京。"}},
                         {{"chapterKey", "c2"}, {"cfi", "/6/4"}, {"text", "The quick brown fox jumps over the lazy dog. 狐狸很快。"}},
                         {{"chapterKey", "c3"}, {"cfi", "/6/6"}, {"text", "Notes on title: foo and e-mail handling."}},
                         {{"chapterKey", "c4"}, {"cfi", "/6/8"}, {"page", 7}, {"text", "fox fox fox"}},
                     }));
  }

  // Without a limit the key is left out altogether, which is a different case from the explicit
  // null that LimitsAreClamped sends.
  Json query_book(const std::string& q, std::optional<int64_t> limit = {}) {
    Json args = {{"bookId", "b1"}, {"query", q}};
    if (limit) args["limit"] = *limit;
    return call("search_query_book", args);
  }

  // Returns the raw column, including any word list stored behind a chunk's own text. Rowid order
  // stands for the order in which the chunks were sent, and the vector comparisons rely on it.
  std::vector<std::string> stored_texts(const std::string& book) {
    std::vector<std::string> out;
    auto st = conn_.prepare("SELECT text FROM search_chunks_fts WHERE book_id = ?1 ORDER BY rowid");
    EXPECT_TRUE(st);
    st->bind(1, book);
    while (*st->step()) out.push_back(st->get_text(0));
    return out;
  }
};

TEST_F(SearchCommands, ReplaceStoresSegmentedTextAndState) {
  auto state = call("search_replace_book_index",
                    {{"bookId", "b9"}, {"format", "pdf"}, {"indexVersion", 3},
                     {"chunks", Json::array({{{"text", "北京 2024年"}}, {{"text", "plain\nlatin"}}, {{"text", ""}}})}});
  EXPECT_EQ(state["bookId"], "b9");
  EXPECT_EQ(state["format"], "pdf");
  EXPECT_EQ(state["indexVersion"], 3);
  EXPECT_EQ(state["chunks"], 3);
  EXPECT_EQ(state["indexedAt"], state["updatedAt"]);
  EXPECT_EQ(call("search_get_index_state", {{"bookId", "b9"}}), state);

  // Only the text with Han characters gets an extra last line, holding its words separated by
  // spaces. The Latin text keeps its own line feed with nothing added, and the empty text still
  // takes a row, which is why the state above counts 3 chunks.
  EXPECT_EQ(stored_texts("b9"), (std::vector<std::string>{"北京 2024年\n北京 2024 年", "plain\nlatin", ""}));
  {
    // Keys left out of a chunk must end up as SQL NULL, not as empty strings; a single "" in one
    // of the four columns would bring the count below 3.
    auto st = conn_.prepare("SELECT COUNT(*) FROM search_chunks_fts WHERE book_id = 'b9' AND chapter_key IS NULL "
                            "AND chapter_title IS NULL AND cfi IS NULL AND page IS NULL");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->get_int64(0), 3);
  }

  // A second replacement leaves only its own chunks; an empty list is a state.
  auto again = call("search_replace_book_index",
                    {{"bookId", "b9"}, {"format", "pdf"}, {"indexVersion", 4}, {"chunks", Json::array()}});
  EXPECT_EQ(again["chunks"], 0);
  // Not strictly greater, because both calls may read the same clock value.
  EXPECT_GE(again["indexedAt"].get<int64_t>(), state["indexedAt"].get<int64_t>());
  EXPECT_TRUE(stored_texts("b9").empty());
  EXPECT_EQ(call("search_get_index_state", {{"bookId", "b9"}})["indexVersion"], 4);
  // A book that was never indexed answers null, unlike the book above, which has a state with 0
  // chunks.
  EXPECT_TRUE(call("search_get_index_state", {{"bookId", "never"}}).is_null());
}

TEST_F(SearchCommands, FailedReplacementKeepsThePreviousIndex) {
  // The trigger fires on UPDATE only, so it depends on the state row that SetUp's indexing of b1
  // already left.
  ASSERT_TRUE(conn_.exec("CREATE TRIGGER boom BEFORE UPDATE ON search_index_state BEGIN SELECT RAISE(ABORT, 'boom'); END;"));
  auto r = call_raw("search_replace_book_index",
                    {{"bookId", "b1"}, {"format", "epub"}, {"indexVersion", 2}, {"chunks", Json::array({{{"text", "new"}}})}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "boom");
  // Four old chunks together with version 1 show that chunk rows and state are rolled back as one.
  // Had the chunks been replaced on their own, the single text "new" would be stored here under
  // the old version.
  EXPECT_EQ(stored_texts("b1").size(), 4u);
  EXPECT_EQ(call("search_get_index_state", {{"bookId", "b1"}})["indexVersion"], 1);
}

TEST_F(SearchCommands, ChineseQueryMarksAndJoinsSnippet) {
  auto hits = query_book("北京");
  ASSERT_EQ(hits.size(), 1u);
  const auto& h = hits[0];
  EXPECT_EQ(h["bookId"], "b1");
  EXPECT_EQ(h["bookTitle"], "北京游记");
  EXPECT_EQ(h["bookAuthor"], "老舍");
  EXPECT_EQ(h["format"], "epub");
  EXPECT_EQ(h["chapterKey"], "c1");
  EXPECT_EQ(h["chapterTitle"], "第一章");
  EXPECT_EQ(h["cfi"], "/6/2");
  EXPECT_TRUE(h["page"].is_null());
  const std::string snippet = h["snippet"];
  EXPECT_NE(snippet.find("<mark>"), std::string::npos) << snippet;
  EXPECT_EQ(snippet.find("大学 是"), std::string::npos) << snippet;  // segmentation spaces removed
  // The snippet is the book's own text, not the segmenter's word list.
  EXPECT_EQ(query_book("大学")[0]["snippet"], "北京<mark>大学</mark>是中国著名的高等学府，位于北京。");
  // FTS5's bm25 gives better matches a smaller, more negative value, so ascending order puts the
  // best hit first.
  EXPECT_LT(h["rank"].get<double>(), 0.0);

  // Mixed Latin and Han words; a Han word matches as a prefix of segmented words.
  EXPECT_EQ(query_book("fox 狐狸").size(), 1u);
  EXPECT_EQ(query_book("高等")[0]["cfi"], "/6/2");
}

TEST_F(SearchCommands, RanksAreBm25Ascending) {
  auto hits = query_book("fox");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["cfi"], "/6/8");  // three occurrences rank first
  EXPECT_EQ(hits[0]["page"], 7);
  EXPECT_LT(hits[0]["rank"].get<double>(), hits[1]["rank"].get<double>());
  EXPECT_EQ(hits[0]["snippet"], "<mark>fox</mark> <mark>fox</mark> <mark>fox</mark>");

  // The reply is the exact record layout.
  auto raw = call_raw("search_query_book", {{"bookId", "b1"}, {"query", "fox"}, {"limit", 1}});
  ASSERT_TRUE(raw);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The raw
  // text is compared because parsing into Json would lose the order of the keys. It also shows
  // that a missing chapterTitle is sent as null and not dropped. The prefix ends before the
  // snippet and the rank, whose value is a computed float.
  EXPECT_EQ(raw->rfind("[{\"bookId\":\"b1\",\"bookTitle\":\"北京游记\",\"bookAuthor\":\"老舍\",\"format\":\"epub\","
                       "\"chapterKey\":\"c4\",\"chapterTitle\":null,\"cfi\":\"/6/8\",\"page\":7,\"snippet\":",
                       0),
            0u)
      << *raw;
}

TEST_F(SearchCommands, MalformedMatchIsRetriedQuotedOnce) {
  // In FTS5 syntax a colon selects a column and a bare hyphen is not part of a word, so neither
  // query works as typed. Both reach c3 through the second attempt, in which the words are quoted.
  for (const char* q : {"title:foo", "e-mail"}) {
    auto hits = query_book(q);
    ASSERT_EQ(hits.size(), 1u) << q;
    EXPECT_EQ(hits[0]["cfi"], "/6/6");
  }
  EXPECT_EQ(query_book("fox*").size(), 2u);
  EXPECT_EQ(query_book("\"brown fox\"").size(), 1u);
  // This hit proves that operators are passed on unquoted. Quoted word by word, "NEAR(quick" and
  // "8)" would demand the words near and 8, which c2 lacks. As an operator it matches, since six
  // words stand between quick and dog and 8 are allowed.
  EXPECT_EQ(query_book("NEAR(quick dog, 8)").size(), 1u);

  // Not one of the retry markers: answered as it is.
  auto r = call_raw("search_query_book", {{"bookId", "b1"}, {"query", "\"unbalanced"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unterminated string");
}

TEST_F(SearchCommands, BlankQueryAndArgumentErrors) {
  // With a path inside a folder that doesn't exist, the database can't be opened. The blank
  // queries below still answer "[]", so they are settled before it is needed; the plain "fox"
  // query after the loop fails, which shows that the path really is unusable. U+3000, the
  // ideographic space, counts as blank too.
  ctx_.state.db_path = root_ / "no-such-folder" / "db.sqlite3";
  for (const char* cmd : {"search_query_book", "search_query_global"}) {
    auto r = call_raw(cmd, {{"bookId", "b1"}, {"query", " \t\u3000"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "[]");
  }
  EXPECT_FALSE(call_raw("search_query_book", {{"bookId", "b1"}, {"query", "fox"}}));

  // Both argument errors below are reported although the database is out of reach, so the
  // arguments are read first.
  auto missing = call_raw("search_query_book", {{"bookId", "b1"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `args` for command `search_query_book`: missing field `query`");
  // The inner braces build an array of one valid chunk and one bare string. The good first chunk
  // doesn't save the call.
  auto bad_chunk = call_raw("search_replace_book_index",
                            {{"bookId", "b"}, {"format", "epub"}, {"indexVersion", 1}, {"chunks", {{{"text", "a"}}, "x"}}});
  ASSERT_FALSE(bad_chunk);
  EXPECT_EQ(bad_chunk.error(),
            "invalid args `args` for command `search_replace_book_index`: invalid type: string \"x\", expected struct "
            "SearchChunkInput");
}

TEST_F(SearchCommands, LimitsAreClamped) {
  Json many = Json::array();
  // 320 matching chunks exceed both upper limits, 300 and 200, so a count below 320 comes from the
  // clamp and not from a lack of data.
  for (int i = 0; i < 320; ++i) many.push_back({{"text", "lorem ipsum " + std::to_string(i)}});
  add_book("big", "Big");
  index_book("big", many);
  // The limit is taken as Json so that null can be passed as well as a number.
  auto count = [&](const std::string& cmd, Json limit) {
    Json args = {{"bookId", "big"}, {"query", "lorem"}, {"limit", limit}};
    return call(cmd, args).size();
  };
  // Null selects the default, 50 within a book and 30 globally. Other values are pulled into the
  // range from 1: 0 and -5 become 1, while 1000 becomes 300 here and 200 in the global search.
  EXPECT_EQ(count("search_query_book", nullptr), 50u);
  EXPECT_EQ(count("search_query_book", 0), 1u);
  EXPECT_EQ(count("search_query_book", -5), 1u);
  EXPECT_EQ(count("search_query_book", 1000), 300u);
  EXPECT_EQ(count("search_query_global", nullptr), 30u);
  EXPECT_EQ(count("search_query_global", 1000), 200u);
  // An empty vector is the plain lexical search.
  EXPECT_EQ(call("search_query_book", {{"bookId", "big"}, {"query", "lorem"}, {"vector", Json::array()}}).size(), 50u);
}

TEST_F(SearchCommands, GlobalSearchSkipsDeletedAndUnknownBooks) {
  add_book("b2", "Gone");
  index_book("b2", Json::array({{{"text", "a fox in a deleted book"}}, {{"text", "fox fox fox fox"}}}));
  soft_delete("b2");
  index_book("ghost", Json::array({{{"text", "a fox without a book row"}}, {{"text", "fox fox fox fox fox"}}}));
  add_book("b3", "Third", std::nullopt, "pdf");
  index_book("b3", Json::array({{{"page", 3}, {"text", "one fox"}}}), "pdf");

  auto hits = call("search_query_global", {{"query", "fox"}});
  std::vector<std::string> books;
  for (const auto& h : hits) books.push_back(h["bookId"]);
  // Sorted because this check is about which books appear, not about their order; b1 is there
  // twice for c2 and c4.
  std::sort(books.begin(), books.end());
  EXPECT_EQ(books, (std::vector<std::string>{"b1", "b1", "b3"}));
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_LE(hits[i - 1]["rank"].get<double>(), hits[i]["rank"].get<double>());
  // The best-ranked chunks belong to the deleted and the unknown book: the
  // limit still counts live hits only.
  auto first = call("search_query_global", {{"query", "fox"}, {"limit", 1}});
  ASSERT_EQ(first.size(), 1u);
  // Equal down to the rank, so a limit must not change how a hit is scored.
  EXPECT_EQ(first[0], hits[0]);
  // soft_delete changes only the books row, and the chunks of both books are still stored. The
  // empty replies therefore come from filtering at query time, which the search within one book
  // has to do as well.
  EXPECT_TRUE(call("search_query_book", {{"bookId", "b2"}, {"query", "fox"}}).empty());
  EXPECT_TRUE(call("search_query_book", {{"bookId", "ghost"}, {"query", "fox"}}).empty());
}

}  // namespace
