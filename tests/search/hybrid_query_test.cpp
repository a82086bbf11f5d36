#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "search/hybrid_query.hpp"
#include "search/repo_query.hpp"
#include "search_fixture.hpp"

namespace {

using search_test::Json;
using search::repo::hybrid_query_book;
using search::repo::hybrid_query_global;

// A vector side that answers from a table and records every search.
struct FakeVectors {
  std::map<std::string, std::vector<vector::VectorHitDto>> hits;
  std::map<std::string, std::string> failures;
  std::vector<std::pair<std::string, uint64_t>> calls;

  search::repo::VectorSearch fn() {
    return [this](core::sql::Connection&, const std::filesystem::path&, const std::string& book,
                  const std::vector<float>&, uint64_t k) -> core::Result<std::vector<vector::VectorHitDto>> {
      calls.emplace_back(book, k);
      if (auto f = failures.find(book); f != failures.end()) return core::fail(f->second);
      return hits[book];
    };
  }
};

vector::VectorHitDto vhit(const std::string& book, std::optional<std::string> cfi, const std::string& snippet,
                          float score) {
  vector::VectorHitDto h;
  h.book_id = book;
  h.cfi = std::move(cfi);
  h.chapter_key = "vk";
  h.snippet = snippet;
  h.score = score;
  return h;
}

class Hybrid : public search_test::Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    add_book("b1", "One", std::string("A"));
    index_book("b1", Json::array({{{"cfi", "/2"}, {"text", "whale whale whale"}},
                                  {{"cfi", "/4"}, {"text", "a whale and the sea"}},
                                  {{"text", "the sea is calm"}}}));
  }
  void ready(const std::string& book, int dim, int64_t updated_at, const std::string& status = "ready",
             const std::string& model = "m") {
    auto st = conn_.prepare(
        "INSERT OR REPLACE INTO vector_index_state (book_id, embedding_model_id, dim, chunk_count, built_at, status, "
        "updated_at) VALUES (?1, ?5, ?2, 1, 1, ?3, ?4)");
    ASSERT_TRUE(st);
    st->bind(1, book).bind(2, dim).bind(3, status).bind(4, updated_at).bind(5, model);
    ASSERT_TRUE(st->run());
  }
  const std::vector<float> vec3{0.1f, 0.2f, 0.3f};
  FakeVectors fake;
};

TEST_F(Hybrid, BookWithoutUsableVectorsAnswersLexicalHits) {
  auto plain = search::repo::lexical_query_book(conn_, "b1", "whale", 1);
  ASSERT_TRUE(plain);

  // No index; an index of another dimension; a failed build; a failing search.
  for (int round = 0; round < 4; ++round) {
    if (round == 1) ready("b1", 768, 1);
    if (round == 2) ready("b1", 3, 1, "failed");
    if (round == 3) {
      ready("b1", 3, 1);
      fake.failures["b1"] = "Index file not found";
    }
    auto hits = hybrid_query_book(conn_, ctx_.state.vectors_dir, "b1", "whale", {vec3}, 1, fake.fn());
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u) << round;
    EXPECT_EQ((*hits)[0].cfi, "/2");
    EXPECT_DOUBLE_EQ((*hits)[0].rank, (*plain)[0].rank) << round;  // the bm25 value
    EXPECT_EQ(fake.calls.size(), round == 3 ? 1u : 0u) << round;
  }
}

TEST_F(Hybrid, BookMergesBothSides) {
  ready("b1", 3, 1);
  fake.hits["b1"] = {vhit("b1", std::string(" /4 "), "a whale and the sea", 1.0f),
                     vhit("b1", std::nullopt, "deep water", -1.0f)};
  auto hits = hybrid_query_book(conn_, ctx_.state.vectors_dir, "b1", "whale", {vec3}, 10, fake.fn());
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].second, 24u);
  ASSERT_EQ(hits->size(), 3u);
  // /4 found by both sides: vector score 1, lexical score below 1.
  EXPECT_EQ((*hits)[0].cfi, "/4");
  EXPECT_EQ((*hits)[0].book_title, "One");
  EXPECT_NE((*hits)[0].snippet.find("<mark>"), std::string::npos);
  EXPECT_LT((*hits)[0].rank, 0.35);
  EXPECT_EQ((*hits)[1].cfi, "/2");  // lexical only, best bm25: 1 - 0.35
  EXPECT_DOUBLE_EQ((*hits)[1].rank, 0.65);
  EXPECT_EQ((*hits)[2].snippet, "deep water");  // vector score 0
  EXPECT_DOUBLE_EQ((*hits)[2].rank, 1.0);

  // No lexical hit: vector hits alone, rank 1 - 0.65 x (score + 1) / 2.
  fake.hits["b1"] = {vhit("b1", std::string("/9"), "x", 0.5f)};
  auto only = hybrid_query_book(conn_, ctx_.state.vectors_dir, "b1", "nothingmatches", {vec3}, 5, fake.fn());
  ASSERT_TRUE(only);
  ASSERT_EQ(only->size(), 1u);
  EXPECT_DOUBLE_EQ((*only)[0].rank, 1.0 - 0.65 * 0.75);
  EXPECT_EQ((*only)[0].book_author, "A");

  // A deleted book: no vector search, no hits.
  soft_delete("b1");
  auto gone = hybrid_query_book(conn_, ctx_.state.vectors_dir, "b1", "whale", {vec3}, 5, fake.fn());
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
  EXPECT_EQ(fake.calls.size(), 2u);
}

TEST_F(Hybrid, LibraryCandidates) {
  add_book("b2", "Two");
  ready("b1", 3, 10);
  ready("b2", 3, 20);
  fake.hits["b1"] = {vhit("b1", std::string("/2"), "whale", 0.9f)};
  fake.hits["b2"] = {vhit("b2", std::string("/1"), "sea", 0.9f)};

  // Lexical hits all in b1: only b1 is searched by vector, with k 12.
  auto hits = hybrid_query_global(conn_, ctx_.state.vectors_dir, "whale", {vec3}, 10, fake.fn());
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0], std::make_pair(std::string("b1"), uint64_t{12}));
  EXPECT_EQ((*hits)[0].cfi, "/2");

  // No lexical hit: the most recently updated ready indexes, deleted books skipped.
  add_book("b3", "Three");
  ready("b3", 3, 30);
  soft_delete("b3");
  fake.calls.clear();
  auto vec_only = hybrid_query_global(conn_, ctx_.state.vectors_dir, "nothingmatches", {vec3}, 10, fake.fn());
  ASSERT_TRUE(vec_only);
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].first, "b2");
  EXPECT_EQ(fake.calls[1].first, "b1");
  ASSERT_EQ(vec_only->size(), 2u);
  EXPECT_EQ((*vec_only)[0].book_title, "Two");  // equal ranks keep the candidate order

  // A failing vector search is dropped; a failing dimension read fails the search.
  fake.failures["b2"] = "Index file not found";
  auto partial = hybrid_query_global(conn_, ctx_.state.vectors_dir, "nothingmatches", {vec3}, 10, fake.fn());
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->size(), 1u);
  ASSERT_TRUE(conn_.exec("UPDATE vector_index_state SET dim = 'x' WHERE book_id = 'b1'"));
  EXPECT_FALSE(hybrid_query_global(conn_, ctx_.state.vectors_dir, "nothingmatches", {vec3}, 10, fake.fn()));
}

// Vectors of two models are not comparable, even at the same dimension: a
// query that names its model searches only the indexes built with it (or
// recorded without one); one that names none searches every index of the
// vector's dimension, as before.
TEST_F(Hybrid, OnlyIndexesOfTheQueryModelAreSearched) {
  add_book("b2", "Two");
  add_book("b3", "Three");
  index_book("b2", Json::array({{{"cfi", "/1"}, {"text", "whale song"}}}));
  index_book("b3", Json::array({{{"cfi", "/1"}, {"text", "whale bones"}}}));
  ready("b1", 3, 10, "ready", "m");
  ready("b2", 3, 20, "ready", "other");
  ready("b3", 3, 30, "ready", "");
  for (const char* b : {"b1", "b2", "b3"}) fake.hits[b] = {vhit(b, std::string("/v"), "near", 0.9f)};
  auto searched = [&](std::string_view query, std::optional<std::string> model) {
    fake.calls.clear();
    auto hits = hybrid_query_global(conn_, ctx_.state.vectors_dir, query, {vec3, std::move(model)}, 10, fake.fn());
    EXPECT_TRUE(hits) << hits.error();
    std::vector<std::string> books;
    for (const auto& c : fake.calls) books.push_back(c.first);
    std::sort(books.begin(), books.end());
    return books;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(searched("whale", std::string(" m ")), (V{"b1", "b3"}));
  EXPECT_EQ(searched("whale", std::string("other")), (V{"b2", "b3"}));
  EXPECT_EQ(searched("whale", std::nullopt), (V{"b1", "b2", "b3"}));
  EXPECT_EQ(searched("whale", std::string("")), (V{"b1", "b2", "b3"}));
  // Without lexical hits the candidates are the recent indexes of the model.
  EXPECT_EQ(searched("nothingmatches", std::string("other")), (V{"b2", "b3"}));
  EXPECT_EQ(searched("nothingmatches", std::string("third")), (V{"b3"}));

  // The book search follows the same rule.
  fake.calls.clear();
  auto book = hybrid_query_book(conn_, ctx_.state.vectors_dir, "b2", "whale", {vec3, std::string("m")}, 10, fake.fn());
  ASSERT_TRUE(book) << book.error();
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(book->size(), 1u);

  // The commands take the model beside the vector.
  const Json vector = {0.1, 0.2, 0.3};
  EXPECT_EQ(call("search_query_global", {{"query", "whale"}, {"vector", vector}, {"embeddingModelId", "m"}}).size(),
            call("search_query_global", {{"query", "whale"}}).size());
  EXPECT_EQ(
      call("search_query_book", {{"bookId", "b2"}, {"query", "whale"}, {"vector", vector}, {"embeddingModelId", nullptr}})
          .size(),
      1u);
}

}  // namespace
