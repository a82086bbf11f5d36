// The hit queries rank with document counts kept between queries: their
// hits, ranks, order and snippets equal those of the plain statements with
// the engine's bm25, on the first query, on a repeat served from the kept
// counts, and after writes that change the counts.
#include <gtest/gtest.h>

#include <tuple>

#include "search/match_query.hpp"
#include "search/ranking.hpp"
#include "search/repo_index.hpp"
#include "search/repo_query.hpp"
#include "search_fixture.hpp"

namespace {

using search::SearchChunkInput;
using search::SearchHitDto;
namespace repo = search::repo;

// The statements as they were, with the engine's own bm25.
constexpr const char* kPlainBookSql =
    "SELECT b.id, b.title, b.author, search_chunks_fts.format, search_chunks_fts.chapter_key, "
    "search_chunks_fts.chapter_title, search_chunks_fts.cfi, search_chunks_fts.page, "
    "snippet(search_chunks_fts, 6, '<mark>', '</mark>', '\xE2\x80\xA6', 10) AS snippet, "
    "bm25(search_chunks_fts) AS rank, search_chunks_fts.text "
    "FROM search_chunks_fts JOIN books b ON b.id = search_chunks_fts.book_id "
    "WHERE b.deleted_at IS NULL AND search_chunks_fts.book_id = ?2 AND search_chunks_fts MATCH ?1 "
    "ORDER BY rank LIMIT ?3";
constexpr const char* kPlainGlobalSql =
    "SELECT b.id, b.title, b.author, search_chunks_fts.format, search_chunks_fts.chapter_key, "
    "search_chunks_fts.chapter_title, search_chunks_fts.cfi, search_chunks_fts.page, "
    "snippet(search_chunks_fts, 6, '<mark>', '</mark>', '\xE2\x80\xA6', 10) AS snippet, "
    "search_chunks_fts.rank AS rank, search_chunks_fts.text "
    "FROM search_chunks_fts JOIN books b ON b.id = search_chunks_fts.book_id "
    "WHERE b.deleted_at IS NULL AND search_chunks_fts MATCH ?1 AND search_chunks_fts.rank MATCH 'bm25()' "
    "ORDER BY search_chunks_fts.rank LIMIT ?2";

auto hit_tuple(const SearchHitDto& h) {
  return std::tie(h.book_id, h.book_title, h.book_author, h.format, h.chapter_key, h.chapter_title, h.cfi, h.page,
                  h.snippet, h.rank);
}

std::vector<SearchChunkInput> ranking_chunks(std::initializer_list<const char*> texts) {
  std::vector<SearchChunkInput> out;
  int i = 0;
  for (const char* t : texts) {
    SearchChunkInput c;
    c.chapter_key = "c" + std::to_string(i);
    c.cfi = "/6/" + std::to_string(2 * ++i);
    c.text = t;
    out.push_back(std::move(c));
  }
  return out;
}

class Ranking : public search_test::Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    repo::forget_ranking_counts();
    add_book("b1", "One", std::string("Author"));
    add_book("b2", "Two");
    add_book("b3", "Gone");
    replace("b1", ranking_chunks({"The quick brown fox jumps over the lazy dog.", "the fox", "the fox the fox",
                          "北京大学是中国著名的高等学府，位于北京。", "鲸鱼在港口附近。 whale", "dog dog dog the",
                          "brown dogs, brown foxes", "a whale of a time in the harbour"}));
    replace("b2", ranking_chunks({"the fox and the dog", "北京大学的图书馆", "a fox", "鲸鱼鲸鱼和海洋", "harbour lights"}));
    replace("b3", ranking_chunks({"the fox", "the dog", "whale"}));
    soft_delete("b3");
  }

  void replace(const std::string& id, const std::vector<SearchChunkInput>& c) {
    ASSERT_TRUE(repo::replace_book_index(conn_, id, "epub", 1, c, 10));
  }

  core::Result<std::vector<SearchHitDto>> plain(const char* sql, const std::string& query,
                                                const std::optional<std::string>& book, int64_t limit) {
    auto match = repo::build_match_query(query);
    if (!match) return core::fail(match.error());
    auto hits = repo::run_hit_query(conn_, sql, *match, book, limit);
    if (hits || !repo::is_match_syntax_error(hits.error())) return hits;
    return repo::run_hit_query(conn_, sql, repo::build_quoted_match_query(*match), book, limit);
  }

  static void expect_equal(const core::Result<std::vector<SearchHitDto>>& got,
                           const core::Result<std::vector<SearchHitDto>>& want) {
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? want.error() : got.error());
    if (!got) {
      EXPECT_EQ(got.error(), want.error());
      return;
    }
    ASSERT_EQ(got->size(), want->size());
    for (size_t i = 0; i < got->size(); ++i) EXPECT_EQ(hit_tuple((*got)[i]), hit_tuple((*want)[i])) << i;
  }

  static constexpr const char* kQueries[] = {
      "the",  "fox",      "the fox",   "dog",     "\"quick brown\"", "brown*",      "fox NEAR dog", "fox OR whale", "北京",
      "大学", "鲸鱼",     "北京大学",  "whale 鲸鱼", "nothing",         "e-mail",      "title: foo",   "bad\"quote",  "北",
      "鲸",   "北京*",    "图书馆"};

  void expect_plain_results() {
    for (const char* query : kQueries) {
      SCOPED_TRACE(query);
      for (const char* book : {"b1", "b2", "b3"}) {
        expect_equal(repo::lexical_query_book(conn_, book, query, 50), plain(kPlainBookSql, query, book, 50));
        expect_equal(repo::lexical_query_book(conn_, book, query, 2), plain(kPlainBookSql, query, book, 2));
      }
      expect_equal(repo::lexical_query_global(conn_, query, 30), plain(kPlainGlobalSql, query, std::nullopt, 30));
    }
  }

  // Every hit list the queries give, book by book and library-wide.
  std::vector<core::Result<std::vector<SearchHitDto>>> all_results() {
    std::vector<core::Result<std::vector<SearchHitDto>>> out;
    for (const char* query : kQueries) {
      for (const char* book : {"b1", "b2"}) out.push_back(repo::lexical_query_book(conn_, book, query, 50));
      out.push_back(repo::lexical_query_global(conn_, query, 30));
    }
    return out;
  }

  static void expect_same(const std::vector<core::Result<std::vector<SearchHitDto>>>& got,
                          const std::vector<core::Result<std::vector<SearchHitDto>>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      expect_equal(got[i], want[i]);
    }
  }

  std::string table_sql() {
    auto st = conn_.prepare("SELECT sql FROM sqlite_master WHERE name = 'search_chunks_fts'");
    EXPECT_TRUE(st && st->step().value_or(false));
    return st ? st->get_text(0) : std::string();
  }

  std::string rowids() {
    auto st = conn_.prepare("SELECT group_concat(rowid || ':' || book_id, ',') FROM search_chunks_fts");
    EXPECT_TRUE(st && st->step().value_or(false));
    return st ? st->get_text(0) : std::string();
  }
};

TEST_F(Ranking, EqualsTheEnginesBm25BeforeAndAfterWrites) {
  expect_plain_results();
  expect_plain_results();  // now from the kept counts
  // A write changes the counts of every phrase; kept counts are not used.
  replace("b2", ranking_chunks({"fox fox fox", "the whale", "鲸鱼"}));
  expect_plain_results();
  ASSERT_TRUE(conn_.exec("DELETE FROM search_chunks_fts WHERE book_id = 'b3'"));
  expect_plain_results();
  // Another connection's write, seen by this one.
  {
    auto other = db::open_connection(ctx_.state.db_path);
    ASSERT_TRUE(other);
    ASSERT_TRUE(repo::replace_book_index(*other, "b1", "epub", 1, ranking_chunks({"the the the fox", "whale"}), 11));
  }
  expect_plain_results();
  // The hits found something, so the comparison meant something.
  auto hits = repo::lexical_query_book(conn_, "b1", "fox", 50);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);
}

// The one- and two-character prefix indexes answer the Chinese prefix terms
// without expanding them over the library; the hits stay those of a table
// without them. A table made by an earlier program is rebuilt once by the
// database initialisation, with its rows and rowids.
TEST_F(Ranking, PrefixIndexesKeepTheHitsAndOlderTablesAreRebuiltOnce) {
  const std::string fresh = table_sql();
  ASSERT_NE(fresh.find("prefix = '1 2'"), std::string::npos) << fresh;
  const auto with_prefix = all_results();
  const std::string ids = rowids();

  // The table as earlier programs made it, with the same rows.
  ASSERT_TRUE(conn_.exec(
      "CREATE VIRTUAL TABLE old_fts USING fts5(book_id UNINDEXED, format UNINDEXED, chapter_key UNINDEXED, "
      "chapter_title UNINDEXED, cfi UNINDEXED, page UNINDEXED, text, tokenize = 'unicode61')"));
  ASSERT_TRUE(conn_.exec("INSERT INTO old_fts (rowid, book_id, format, chapter_key, chapter_title, cfi, page, text) "
                         "SELECT rowid, book_id, format, chapter_key, chapter_title, cfi, page, text "
                         "FROM search_chunks_fts"));
  ASSERT_TRUE(conn_.exec("DROP TABLE search_chunks_fts"));
  ASSERT_TRUE(conn_.exec("ALTER TABLE old_fts RENAME TO search_chunks_fts"));
  ASSERT_EQ(table_sql().find("prefix"), std::string::npos);
  expect_same(all_results(), with_prefix);

  ASSERT_TRUE(db::init(ctx_.state.db_path));
  const std::string rebuilt = table_sql();
  EXPECT_EQ(rebuilt.substr(rebuilt.find("USING")), fresh.substr(fresh.find("USING")));
  EXPECT_EQ(rowids(), ids);
  expect_same(all_results(), with_prefix);
  expect_plain_results();
  // Once: the next initialisation leaves the table (and its storage) alone.
  const auto data_page = [&] {
    auto st = conn_.prepare("SELECT rootpage FROM sqlite_master WHERE name = 'search_chunks_fts_data'");
    EXPECT_TRUE(st && st->step().value_or(false));
    return st ? st->get_int64(0) : -1;
  };
  const int64_t page = data_page();
  ASSERT_TRUE(db::init(ctx_.state.db_path));
  EXPECT_EQ(data_page(), page);
}

}  // namespace
