#include <gtest/gtest.h>

#include <tuple>

#include "search/repo_index.hpp"
#include "search/repo_query.hpp"
#include "search/rowid_range.hpp"
#include "search_fixture.hpp"

namespace {

using search::SearchChunkInput;
using search::SearchHitDto;
namespace repo = search::repo;

auto as_tuple(const SearchHitDto& h) {
  return std::tie(h.book_id, h.book_title, h.book_author, h.format, h.chapter_key, h.chapter_title, h.cfi, h.page,
                  h.snippet, h.rank);
}

std::vector<SearchChunkInput> chunks(std::initializer_list<const char*> texts) {
  std::vector<SearchChunkInput> out;
  int i = 0;
  for (const char* t : texts) {
    SearchChunkInput c;
    c.chapter_key = "c" + std::to_string(i / 2);
    c.cfi = "/6/" + std::to_string(2 * ++i);
    if (i % 3 == 0) c.page = i;
    c.text = t;
    out.push_back(std::move(c));
  }
  return out;
}

// Books indexed in an order that leaves their rows interleaved with other
// books' (b1 is indexed twice), with repeated texts whose ranks tie.
class BookQueryRange : public search_test::Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    add_book("b1", "One", std::string("Author"));
    add_book("b2", "Two");
    add_book("b3", "Empty");
    add_book("b4", "Gone");
    replace("b1", chunks({"old text about the fox"}));
    replace("b2", chunks({"the fox and the dog", "the fox and the dog", "北京大学的图书馆", "a fox"}));
    replace("b1", chunks({"The quick brown fox jumps over the lazy dog.", "the fox", "the fox", "the fox",
                          "北京大学是中国著名的高等学府，位于北京。", "狐狸很快。 fox", "dog dog dog the",
                          "Notes on title: foo and e-mail handling.", "the fox", "brown dogs, brown foxes"}));
    replace("b3", {});
    replace("b4", chunks({"the fox", "the dog"}));
    soft_delete("b4");
  }

  void replace(const std::string& id, const std::vector<SearchChunkInput>& c) {
    ASSERT_TRUE(repo::replace_book_index(conn_, id, "epub", 1, c, 10));
  }

  void expect_same_hits(const std::string& book, const std::string& query, int64_t limit) {
    SCOPED_TRACE(book + " / " + query + " / " + std::to_string(limit));
    auto fast = repo::lexical_query_book(conn_, book, query, limit);
    auto reference = repo::lexical_query_book_by_id(conn_, book, query, limit);
    ASSERT_EQ(fast.has_value(), reference.has_value()) << (fast ? reference.error() : fast.error());
    if (!fast) {
      EXPECT_EQ(fast.error(), reference.error());
      return;
    }
    ASSERT_EQ(fast->size(), reference->size());
    for (size_t i = 0; i < fast->size(); ++i) EXPECT_EQ(as_tuple((*fast)[i]), as_tuple((*reference)[i])) << i;
  }

  void expect_same_hits_for_all_cases() {
    for (const char* book : {"b1", "b2", "b3", "b4", "missing"}) {
      for (const char* query : {"the", "fox", "the fox", "dog", "\"quick brown\"", "brown*", "fox NEAR dog", "北京",
                                "大学", "狐狸", "北京大学", "nothing", "bad\"quote", "title: foo", "e-mail", "OR"}) {
        for (int64_t limit : {1, 2, 3, 50}) expect_same_hits(book, query, limit);
      }
    }
  }

  std::optional<repo::RowidRange> range_of(const std::string& book) {
    auto r = repo::book_rowid_range(conn_, book);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::nullopt;
  }

  void exec(const std::string& sql) {
    auto r = conn_.exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error();
  }
};

TEST_F(BookQueryRange, SameHitsRanksAndSnippetsAsFilteringByBookId) {
  ASSERT_TRUE(range_of("b1"));
  ASSERT_TRUE(range_of("b2"));
  auto empty = range_of("b3");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->last, empty->first - 1);
  EXPECT_EQ(range_of("b1")->last - range_of("b1")->first + 1, 10);
  expect_same_hits_for_all_cases();
  // The ties of "the fox" keep their order, and the query found something.
  auto hits = repo::lexical_query_book(conn_, "b1", "the fox", 50);
  ASSERT_TRUE(hits);
  EXPECT_GE(hits->size(), 5u);
}

TEST_F(BookQueryRange, StaleOrMissingRangesFallBackToTheBookIdFilter) {
  // An older program re-indexes b2 without touching the range columns: its
  // new rows land after every other book's, and the stored range no longer
  // holds.
  exec("DELETE FROM search_chunks_fts WHERE book_id = 'b2'");
  exec("INSERT INTO search_chunks_fts (book_id, format, text) VALUES ('b2', 'epub', 'the fox again'), "
       "('b2', 'epub', 'dog and fox')");
  exec("UPDATE search_index_state SET chunks = 2 WHERE book_id = 'b2'");
  EXPECT_FALSE(range_of("b2"));
  // The same count as before but rows moved: the ends no longer belong to it.
  exec("UPDATE search_index_state SET chunks = 10 WHERE book_id = 'b1'");
  exec("DELETE FROM search_chunks_fts WHERE book_id = 'b1'");
  EXPECT_FALSE(range_of("b1"));
  // A state row written before ranges were recorded.
  exec("UPDATE search_index_state SET chunk_rowid_first = NULL, chunk_rowid_last = NULL WHERE book_id = 'b3'");
  EXPECT_FALSE(range_of("b3"));
  expect_same_hits_for_all_cases();
  auto hits = repo::lexical_query_book(conn_, "b2", "fox", 50);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 2u);

  // Deleting by the book id still works without a range, and replacing
  // records a new one.
  ASSERT_TRUE(repo::delete_book_chunks(conn_, "b2"));
  replace("b2", chunks({"fresh fox"}));
  ASSERT_TRUE(range_of("b2"));
  hits = repo::lexical_query_book(conn_, "b2", "fox", 50);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().snippet, "fresh <mark>fox</mark>");
}

TEST_F(BookQueryRange, DeleteWithinRangeTouchesOnlyThatBook) {
  ASSERT_TRUE(repo::delete_book_chunks(conn_, "b1"));
  auto count = [&](const char* book) {
    auto st = conn_.prepare("SELECT COUNT(*) FROM search_chunks_fts WHERE book_id = ?1");
    EXPECT_TRUE(st);
    st->bind(1, book);
    EXPECT_TRUE(*st->step());
    return st->get_int64(0);
  };
  EXPECT_EQ(count("b1"), 0);
  EXPECT_EQ(count("b2"), 4);
  EXPECT_EQ(count("b4"), 2);
}

// An index written before the range columns existed gets them from the
// initialisation; a book whose rows are not one run keeps none.
TEST_F(BookQueryRange, InitialisationFillsRangesOfOlderIndexes) {
  const auto b1 = range_of("b1");
  const auto b2 = range_of("b2");
  ASSERT_TRUE(b1 && b2);
  // b4's rows split around another book's row.
  exec("INSERT INTO search_chunks_fts (rowid, book_id, format, text) VALUES (" + std::to_string(b1->last + 100) +
       ", 'b4', 'epub', 'one'), (" + std::to_string(b1->last + 102) + ", 'b4', 'epub', 'two'), (" +
       std::to_string(b1->last + 101) + ", 'x', 'epub', 'between')");
  exec("DELETE FROM search_chunks_fts WHERE book_id = 'b4' AND rowid < " + std::to_string(b1->last + 100));
  exec("ALTER TABLE search_index_state DROP COLUMN chunk_rowid_first");
  exec("ALTER TABLE search_index_state DROP COLUMN chunk_rowid_last");
  // What a program without the columns reads and writes still works.
  exec("INSERT INTO search_index_state (book_id, format, indexed_at, index_version, chunks, updated_at) "
       "VALUES ('b5', 'epub', 1, 1, 0, 1)");

  ASSERT_TRUE(db::init(ctx_.state.db_path));
  auto again_b1 = range_of("b1");
  auto again_b2 = range_of("b2");
  ASSERT_TRUE(again_b1 && again_b2);
  EXPECT_EQ(std::tie(again_b1->first, again_b1->last), std::tie(b1->first, b1->last));
  EXPECT_EQ(std::tie(again_b2->first, again_b2->last), std::tie(b2->first, b2->last));
  EXPECT_FALSE(range_of("b4"));
  EXPECT_FALSE(range_of("b3"));  // no rows to find the range from
  EXPECT_FALSE(range_of("b5"));
  expect_same_hits_for_all_cases();
}

}  // namespace
