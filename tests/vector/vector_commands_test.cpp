// The vector commands through the command table: index store and queries.
#include <fstream>
#include <set>

#include "support/dead_pid.hpp"
#include "vector_fixture.hpp"

using vector_test::chunk;
using vector_test::Json;

namespace {

// Drives the vector commands by name with JSON arguments, then checks the replies, the database
// rows and the files in the vector directory against one another. replace and many_chunks set up
// an index; the chunk at array position i gets hnswId i, which is how the tests know which hit to
// expect. State is followed through ready, failed and deleted, including what a failure leaves of
// an earlier good index. SQL run on conn_ forces a failure or removes rows between commands.
class VectorCommands : public vector_test::VectorLibrary {
 protected:
  Json replace(const std::string& book, const Json& chunks, int dim = 8, const std::string& model = "m1") {
    return call("vector_replace_book_index",
                {{"bookId", book}, {"embeddingModelId", model}, {"dim", dim}, {"chunks", chunks}});
  }
  // The third argument of chunk varies with i, so a chunk's vector can serve later as the query
  // that should find it.
  Json many_chunks(int n, int dim = 8) {
    Json cs = Json::array();
    for (int i = 0; i < n; ++i) cs.push_back(chunk("chunk " + std::to_string(i), dim, i));
    return cs;
  }
};

TEST_F(VectorCommands, ReplaceWritesRowsStateAndFiles) {
  add_book("book1");
  Json cs = Json::array({chunk("中文ab", 4, 0), chunk("second", 4, 1, "ch2")});
  cs[1]["page"] = -3;
  cs[1]["cfi"] = "epubcfi(/6/2)";
  Json st = replace("book1", cs, 4);
  EXPECT_EQ(st["status"], "ready");
  EXPECT_EQ(st["chunkCount"], 2);
  EXPECT_EQ(st["dim"], 4);
  EXPECT_TRUE(st["lastErrorJson"].is_null());
  EXPECT_EQ(st["diskBytes"].get<int64_t>(), static_cast<int64_t>(std::filesystem::file_size(vdir() / "book1.hnsw.graph") +
                                                              std::filesystem::file_size(vdir() / "book1.hnsw.data")));
  EXPECT_EQ(files_in_vectors(), 2u);
  // Characters, not bytes: the two Chinese characters take 3 bytes each in UTF-8, so the text is 8
  // bytes long but counts 4.
  EXPECT_EQ(scalar("SELECT char_count FROM vector_chunks WHERE text = '中文ab'"), "4");
  EXPECT_EQ(scalar("SELECT vector_index_status || ',' || vector_index_progress FROM books WHERE id = 'book1'"),
            "ready,100");
  // Read in hnsw_id order, the texts must come out in the order of the request, because a hit is
  // tied to its text through this id.
  EXPECT_EQ(scalar("SELECT group_concat(c.text, '|') FROM vector_id_map m JOIN vector_chunks c "
                   "ON c.chunk_id = m.chunk_id ORDER BY m.hnsw_id"),
            "中文ab|second");

  // The reply record's member order and layout.
  auto raw = call_raw("vector_get_index_state", {{"bookId", "book1"}});
  ASSERT_TRUE(raw);
  // 54 characters reach just into the name of the fourth member. The raw text is used because the
  // order of members is what is checked.
  EXPECT_EQ(raw->substr(0, 54), R"({"bookId":"book1","embeddingModelId":"m1","dim":4,"chu)");
  EXPECT_NE(raw->find(R"("status":"ready","diskBytes":)"), std::string::npos);
  EXPECT_NE(raw->find(R"("lastErrorJson":null})"), std::string::npos);

  // A second commit replaces every row with new chunk ids.
  const std::string first_id = scalar("SELECT chunk_id FROM vector_id_map WHERE hnsw_id = 0");
  replace("book1", Json::array({chunk("中文ab", 4, 0)}), 4);
  EXPECT_EQ(scalar("SELECT count(*) FROM vector_chunks"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM vector_id_map"), "1");
  EXPECT_NE(scalar("SELECT chunk_id FROM vector_id_map WHERE hnsw_id = 0"), first_id);
  EXPECT_EQ(files_in_vectors(), 2u);
}

TEST_F(VectorCommands, ReplaceRefusalsRecordTheFailure) {
  add_book("b");
  struct Case {
    int dim;
    Json chunks;
    std::string error;
  };
  Json huge = chunk("x", 2, 0);
  huge["vector"][0] = 1e39;  // beyond float range: infinity
  // The first two rows fix the order of checks: dim 0 with no chunks answers invalid_dim, so the
  // dimension is judged before the list.
  const Case cases[] = {
      {0, Json::array({chunk("x", 2, 0)}), "invalid_dim"},
      {0, Json::array(), "invalid_dim"},
      {2, Json::array(), "empty_chunks"},
      {3, Json::array({chunk("x", 3, 0), chunk("y", 2, 0)}), "dim_mismatch"},
      {2, Json::array({huge}), "Vector has a non-finite component"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("vector_replace_book_index",
                       {{"bookId", "b"}, {"embeddingModelId", "m"}, {"dim", c.dim}, {"chunks", c.chunks}}),
              c.error);
    Json st = call("vector_get_index_state", {{"bookId", "b"}});
    EXPECT_EQ(st["status"], "failed");
    EXPECT_EQ(st["dim"], c.dim);
    // The error is stored as a string that itself holds a JSON object.
    EXPECT_EQ(st["lastErrorJson"], "{\"message\":\"" + c.error + "\"}");
  }
  // Progress is 0 as this book never had a ready index; the next test has one and keeps 100.
  EXPECT_EQ(scalar("SELECT vector_index_status || ',' || vector_index_progress FROM books WHERE id = 'b'"), "failed,0");
  EXPECT_EQ(files_in_vectors(), 0u);
  EXPECT_EQ(error_of("vector_replace_book_index",
                     {{"bookId", "../b"}, {"embeddingModelId", "m"}, {"dim", 2}, {"chunks", {chunk("x", 2, 0)}}}),
            "invalid_book_id");
}

TEST_F(VectorCommands, FailureAfterReadyKeepsTheReadyFigures) {
  add_book("b");
  Json ready = replace("b", many_chunks(3));
  // dim 0 makes the request fail under a new model id. The state then mixes both attempts: status
  // and model from the failure; count, build time and size from the index still on disk.
  error_of("vector_replace_book_index", {{"bookId", "b"}, {"embeddingModelId", "m2"}, {"dim", 0}, {"chunks", many_chunks(1)}});
  Json st = call("vector_get_index_state", {{"bookId", "b"}});
  EXPECT_EQ(st["status"], "failed");
  EXPECT_EQ(st["embeddingModelId"], "m2");
  EXPECT_EQ(st["chunkCount"], 3);
  EXPECT_EQ(st["builtAt"], ready["builtAt"]);
  EXPECT_EQ(st["diskBytes"], ready["diskBytes"]);
  EXPECT_EQ(scalar("SELECT vector_index_progress FROM books WHERE id = 'b'"), "100");
}

TEST_F(VectorCommands, FailedTransactionKeepsTheOldPairAndLeavesNoTemporaries) {
  replace("b", many_chunks(5));
  const std::string graph = slurp(vdir() / "b.hnsw.graph");
  const std::string data = slurp(vdir() / "b.hnsw.data");
  // The trigger aborts inserts into vector_id_map, so the request fails in the database rather
  // than in the checks on its arguments, and RAISE's text comes back as the error.
  ASSERT_TRUE(conn_.exec("CREATE TRIGGER refuse_map BEFORE INSERT ON vector_id_map "
                         "BEGIN SELECT RAISE(ABORT, 'map refused'); END"));
  EXPECT_EQ(error_of("vector_replace_book_index",
                     {{"bookId", "b"}, {"embeddingModelId", "m"}, {"dim", 8}, {"chunks", many_chunks(9)}}),
            "map refused");
  EXPECT_EQ(files_in_vectors(), 2u);
  EXPECT_EQ(slurp(vdir() / "b.hnsw.graph"), graph);
  EXPECT_EQ(slurp(vdir() / "b.hnsw.data"), data);
  // Five, not nine: the failed attempt's rows are rolled back and the old ones are still in place.
  EXPECT_EQ(scalar("SELECT count(*) FROM vector_chunks"), "5");
  // The old rows still answer through the old files.
  Json hits = call("vector_query_book", {{"bookId", "b"}, {"vector", chunk("", 8, 2)["vector"]}, {"limit", 60}});
  EXPECT_EQ(hits.size(), 5u);
}

TEST_F(VectorCommands, QueryAnswersHitsInScoreOrder) {
  Json cs = many_chunks(70);
  // Surrounding blanks are trimmed before cutting: the 121 letters lose one and gain an ellipsis,
  // while the 120 of chunk 4 fit exactly and get none.
  cs[3]["text"] = "  \n" + std::string(121, 'a') + " \n";
  cs[3]["chapterKey"] = "c3";
  cs[3]["chapterTitle"] = "Three";
  cs[3]["page"] = 7;
  cs[4]["text"] = std::string(120, 'b');
  replace("b", cs);

  Json hits = call("vector_query_book", {{"bookId", "b"}, {"vector", cs[3]["vector"]}});
  ASSERT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits[0]["hnswId"], 3);
  EXPECT_EQ(hits[0]["snippet"], std::string(120, 'a') + "\u2026");
  EXPECT_EQ(hits[0]["chapterKey"], "c3");
  EXPECT_EQ(hits[0]["page"], 7);
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1]["score"], hits[i]["score"]);
  std::set<int> ids;
  for (const auto& h : hits) ids.insert(h["hnswId"].get<int>());
  EXPECT_EQ(ids.size(), 20u);

  auto raw = call_raw("vector_query_book", {{"bookId", "b"}, {"vector", cs[4]["vector"]}, {"limit", 1}});
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, R"([{"bookId":"b","chapterKey":null,"chapterTitle":null,"cfi":null,"page":null,"snippet":")" +
                      std::string(120, 'b') + R"(","score":1.0,"hnswId":4}])");

  struct Limit {
    Json limit;
    size_t hits;
  };
  // The limit is held between 1 and 60: 0 and -5 become 1, 500 becomes 60, null counts as not
  // given and yields 20, and 33 passes. It takes more than 60 chunks to see the upper bound, hence
  // 70.
  for (const auto& l : {Limit{0, 1}, Limit{-5, 1}, Limit{500, 60}, Limit{nullptr, 20}, Limit{33, 33}}) {
    EXPECT_EQ(call("vector_query_book", {{"bookId", "b"}, {"vector", cs[0]["vector"]}, {"limit", l.limit}}).size(), l.hits)
        << l.limit;
  }

  // The chapter filter applies after the search.
  Json only = call("vector_query_book", {{"bookId", "b"}, {"vector", cs[3]["vector"]}, {"chapterKey", "c3"}});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["hnswId"], 3);
  // An empty key still filters and matches no chunk, as opposed to leaving the filter out.
  EXPECT_EQ(call("vector_query_book", {{"bookId", "b"}, {"vector", cs[3]["vector"]}, {"chapterKey", ""}}).size(), 0u);
}

TEST_F(VectorCommands, QueryRefusals) {
  replace("b", many_chunks(4));
  // An empty vector is answered with an empty list before the book id is judged, so this id with a
  // slash brings no refusal.
  EXPECT_EQ(call("vector_query_book", {{"bookId", "no such/book"}, {"vector", Json::array()}}), Json::array());
  EXPECT_EQ(error_of("vector_query_book", {{"bookId", "b"}, {"vector", {1.0, 2.0}}}), "dim_mismatch");
  EXPECT_EQ(error_of("vector_query_book", {{"bookId", "nobook"}, {"vector", {1.0, 2.0}}}), "Index file not found");
  EXPECT_EQ(error_of("vector_query_book", {{"bookId", "../b"}, {"vector", {1.0, 2.0}}}), "invalid_book_id");
  // Files whose rows are gone: the search itself still refuses another length.
  ASSERT_TRUE(conn_.exec("DELETE FROM vector_index_state"));
  EXPECT_EQ(error_of("vector_query_book", {{"bookId", "b"}, {"vector", {1.0, 2.0}}}), "dim_mismatch");
  // Four chunks are below the default limit of 20, so the search still returns id 1; one hit
  // without its row fails the whole query.
  ASSERT_TRUE(conn_.exec("DELETE FROM vector_id_map WHERE hnsw_id = 1"));
  EXPECT_EQ(error_of("vector_query_book", {{"bookId", "b"}, {"vector", many_chunks(4)[1]["vector"]}}),
            "Query returned no rows");
  EXPECT_NE(error_of("vector_query_book", Json::object({{"bookId", "b"}})).find("missing field `vector`"),
            std::string::npos);
}

TEST_F(VectorCommands, DeleteRemovesRowsAndFiles) {
  add_book("b");
  replace("b", many_chunks(3));
  // Left by a build that was killed: removed with the index.
  std::ofstream(vdir() / ("b_tmp_" + testing_support::dead_stamp() + ".hnsw.graph")) << "partial";
  EXPECT_TRUE(call("vector_delete_book_index", {{"bookId", "b"}}).is_null());
  EXPECT_TRUE(call("vector_get_index_state", {{"bookId", "b"}}).is_null());
  EXPECT_EQ(files_in_vectors(), 0u);
  EXPECT_EQ(scalar("SELECT count(*) FROM vector_chunks"), "0");
  EXPECT_EQ(scalar("SELECT vector_index_status || ',' || vector_index_progress FROM books WHERE id = 'b'"),
            "not_started,0");
  // Deleting an index that never existed succeeds, yet a malformed id is refused.
  EXPECT_TRUE(call("vector_delete_book_index", {{"bookId", "never"}}).is_null());
  EXPECT_EQ(error_of("vector_delete_book_index", {{"bookId", "a/../b"}}), "invalid_book_id");
}

}  // namespace
