// Building and querying a book's index through its files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "synthetic.hpp"
#include "vector/brute_force.hpp"
#include "vector/hnsw/distance.hpp"
#include "vector/hnsw/hnsw.hpp"

namespace fs = std::filesystem;
using namespace vector::hnsw;

namespace {

// Builds indexes in a fresh directory and queries them by name, so each answer has passed through
// the two files. The tests cover exact scores, refusals with their messages, replacement of an
// older pair, and recall against an exhaustive search. file_count watches the directory for files
// that a refused, finished or dropped build might leave behind. Ids in the hits are positions in
// the vector list given to build.
struct QueryTempDir {
  fs::path path;
  QueryTempDir() {
    path = fs::temp_directory_path() / ("zinth-hnswq-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~QueryTempDir() { fs::remove_all(path); }
};

size_t file_count(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(HnswQuery, ScoresOfKnownPairs) {
  QueryTempDir dir;
  // 0: x axis, 1: opposite, 2: orthogonal, 3: zero vector
  ASSERT_TRUE(build(dir.path, "b", 2, {{1, 0}, {-1, 0}, {0, 1}, {0, 0}}));
  // A score is 1 minus the cosine distance, so length drops out: (2, 0) scores 1 - 0 = 1 against
  // (1, 0) and 1 - 2 = -1 against (-1, 0).
  auto hits = query(dir.path, "b", {2, 0}, 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 4u);  // k above n gives n, each id once
  std::map<uint64_t, float> by_id;
  // Looked up by id because 0 and 3 tie at score 1, which leaves their order open; a repeated id
  // would make the map smaller than 4.
  for (const auto& h : *hits) by_id[h.hnsw_id] = h.score;
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_FLOAT_EQ(by_id[0], 1.0f);
  EXPECT_FLOAT_EQ(by_id[1], -1.0f);
  EXPECT_FLOAT_EQ(by_id[2], 0.0f);
  EXPECT_FLOAT_EQ(by_id[3], 1.0f);  // a zero vector is at distance 0 from everything
  for (size_t i = 1; i < hits->size(); ++i) EXPECT_GE((*hits)[i - 1].score, (*hits)[i].score);

  auto zero_q = query(dir.path, "b", {0, 0}, 10);
  ASSERT_TRUE(zero_q);
  for (const auto& h : *zero_q) EXPECT_FLOAT_EQ(h.score, 1.0f);

  auto none = query(dir.path, "b", {1, 0}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(HnswQuery, OneVectorIsTheEntryPoint) {
  QueryTempDir dir;
  ASSERT_TRUE(build(dir.path, "one", 3, {{1, 2, 2}}));
  auto hits = query(dir.path, "one", {2, 1, 2}, 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].hnsw_id, 0u);
  // (1, 2, 2) and (2, 1, 2) have dot product 8 and length 3 each, so the score is 8/9, about
  // 0.889.
  EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f - cosine_distance(std::vector<float>{1, 2, 2}.data(),
                                                           std::vector<float>{2, 1, 2}.data(), 3));
}

TEST(HnswQuery, BuildRefusals) {
  QueryTempDir dir;
  struct Case {
    std::string book;
    uint32_t dim;
    std::vector<std::vector<float>> vs;
    std::string error;
  };
  const float inf = INFINITY;
  const Case cases[] = {
      {"b", 2, {}, "No vectors provided"},
      {"b", 2, {{1, 2}, {1, 2, 3}}, "Vector dim mismatch"},
      {"b", 2, {{1, 2}, {NAN, 0}}, "Vector has a non-finite component"},
      {"b", 2, {{inf, 0}}, "Vector has a non-finite component"},
      {"../b", 2, {{1, 2}}, "invalid_book_id"},
      {"a/b", 2, {{1, 2}}, "invalid_book_id"},
      {"", 2, {{1, 2}}, "invalid_book_id"},
  };
  for (const auto& c : cases) {
    auto r = build(dir.path, c.book, c.dim, c.vs);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Refused builds must leave nothing behind, even where the bad vector comes second.
  EXPECT_EQ(file_count(dir.path), 0u);
}

TEST(HnswQuery, QueryRefusals) {
  QueryTempDir dir;
  ASSERT_TRUE(build(dir.path, "b", 3, {{1, 2, 3}, {3, 2, 1}}));
  EXPECT_EQ(query(dir.path, "b", {1, 2}, 3).error(), "dim_mismatch");
  EXPECT_EQ(query(dir.path, "b", {1, 2, NAN}, 3).error(), "Vector has a non-finite component");
  EXPECT_EQ(query(dir.path, "../b", {1, 2, 3}, 3).error(), "invalid_book_id");
  EXPECT_EQ(query(dir.path, "missing", {1, 2, 3}, 3).error(), "Index file not found");
  // With the graph still there, a missing half counts as a missing index.
  fs::remove(dir.path / "b.hnsw.data");
  EXPECT_EQ(query(dir.path, "b", {1, 2, 3}, 3).error(), "Index file not found");
}

TEST(HnswQuery, RebuildReplacesThePairAndLeavesNoTemporaries) {
  QueryTempDir dir;
  auto first = vector_test::random_vectors(50, 8, 1);
  auto second = vector_test::random_vectors(30, 8, 2);
  ASSERT_TRUE(build(dir.path, "b", 8, first));
  ASSERT_TRUE(build(dir.path, "b", 8, second));
  EXPECT_EQ(file_count(dir.path), 2u);
  auto hits = query(dir.path, "b", second[7], 100);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 30u);
  EXPECT_EQ((*hits)[0].hnsw_id, 7u);

  // A pending build that is dropped removes its temporaries, old pair intact.
  {
    // Four files are the old pair and two temporaries; leaving the scope destroys pending
    // uncommitted.
    auto pending = build_pending(dir.path, "b", 8, first);
    ASSERT_TRUE(pending);
    EXPECT_EQ(file_count(dir.path), 4u);
  }
  EXPECT_EQ(file_count(dir.path), 2u);
  // 30 hits rather than 50 show that the second build still answers.
  EXPECT_EQ(query(dir.path, "b", second[0], 100)->size(), 30u);
}

TEST(HnswQuery, RecallOnClusteredVectors) {
  QueryTempDir dir;
  const size_t n = 10000, dim = 256;
  auto vs = vector_test::latent_clustered_vectors(n, dim, 50, 7, 11);
  ASSERT_TRUE(build(dir.path, "r", dim, vs));
  // The same seed 7 gives the queries the same centres and basis as the stored vectors, while data
  // seed 12 instead of 11 draws different points.
  auto queries = vector_test::latent_clustered_vectors(100, dim, 50, 7, 12);
  size_t hit = 0, total = 0;
  for (const auto& q : queries) {
    auto got = query(dir.path, "r", q, 10);
    ASSERT_TRUE(got);
    auto truth = vector::brute_force_top_k(vs, q, 10);
    std::set<uint64_t> want;
    for (const auto& t : truth) want.insert(t.hnsw_id);
    // count is 0 or 1, so hit is the number of true neighbours found. With 100 queries of 10,
    // total is 1000 and the test tolerates 50 misses.
    for (const auto& g : *got) hit += want.count(g.hnsw_id);
    total += truth.size();
  }
  const double recall = static_cast<double>(hit) / static_cast<double>(total);
  EXPECT_GE(recall, 0.95);
  RecordProperty("recall_at_10", std::to_string(recall));
}
