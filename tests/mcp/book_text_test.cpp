// The book text and semantic search tools of both servers on a book whose
// vector index was built by the vector commands, with a stub endpoint.
#include <gtest/gtest.h>

#include "mcp/embed_stub.hpp"
#include "mcp/fixture.hpp"

using mcp_test::Json;
using mcp_test::EmbedStub;

namespace {

// Keys in extra are merged last, so they add to the three basic fields or replace them. Page, cfi
// and chapter are absent unless given there.
Json chunk(const std::string& text, std::vector<float> v, const Json& extra = Json::object()) {
  Json c = {{"text", text}, {"textHash", "h-" + text}, {"vector", v}};
  c.update(extra);
  return c;
}

class BookText : public ::testing::Test {
 protected:
  void SetUp() override {
    lib.add_book("b1", "Book One", "A", 1, 10);
    // Six chunks, deliberately out of reading order: c1 holds four (two on page 1, one on page 2,
    // one without a page), c2 one on page 3 and c3 one of blanks on page 4. On page 1 the cfi "b"
    // comes before "a", so a correct order in a reply can only come from sorting.
    Json chunks = Json::array({
        chunk("p1 late cfi", {1, 0, 0}, {{"page", 1}, {"cfi", "b"}, {"chapterKey", "c1"}, {"chapterTitle", "One"}}),
        chunk("p1 early cfi", {0, 1, 0}, {{"page", 1}, {"cfi", "a"}, {"chapterKey", "c1"}}),
        chunk("  " + std::string(250, 'w') + "  ", {0, 0, 1}, {{"page", 3}, {"chapterKey", "c2"}}),
        chunk("no page", {1, 1, 0}, {{"chapterKey", "c1"}}),
        chunk("p2", {0, 1, 1}, {{"page", 2}, {"chapterKey", "c1"}, {"cfi", "epubcfi(/6/4)"}}),
        chunk("   ", {1, 0, 1}, {{"page", 4}, {"chapterKey", "c3"}}),
    });
    // The index goes in through the application's own command, so the servers are tested on data
    // in the form the application writes.
    lib.call("vector_replace_book_index",
             {{"args", {{"bookId", "b1"}, {"embeddingModelId", "m-3"}, {"dim", 3}, {"chunks", chunks}}}});
  }
  // The scope is empty here because these tools take the book id as an argument, whereas
  // reader_ctx fixes the book and chapter in the scope.
  Json thought_ctx(const std::string& base, const std::string& model = "m-3") {
    return {{"scope", Json::object()}, {"vectorEndpoint", {{"baseUrl", base}, {"model", model}}}};
  }
  Json reader_ctx(const Json& scope_extra = Json::object(), const std::string& base = "") {
    Json scope = {{"bookId", "b1"}, {"chapterKey", "c1"}};
    // Extra keys overwrite the defaults: {"chapterKey", nullptr} turns c1 into null, which is how
    // a test removes the current chapter.
    scope.update(scope_extra);
    Json ctx = {{"scope", scope}};
    // With an empty base the key is left out altogether, which stands for an endpoint that is not
    // configured.
    if (!base.empty()) ctx["vectorEndpoint"] = {{"baseUrl", base}, {"model", "m-3"}};
    return ctx;
  }
  static std::vector<std::string> texts(const Json& r) {
    std::vector<std::string> out;
    for (const auto& h : r["hits"]) out.push_back(h["snippet"]);
    return out;
  }
  mcp_test::Library lib;
};

}  // namespace

TEST_F(BookText, ThoughtPageRangeAndChapter) {
  // The reversed range 3 to 1 is read as 1 to 3, both ends included. Hits are ordered by page and
  // then cfi, and the chunk without a page is left out. The limit of 50 characters is raised to
  // 200: the 250 letters, trimmed of blanks, come back as 200 and an ellipsis.
  Json r = lib.thought("get_book_page_range_content", {{"bookId", "b1"}, {"startPage", 3}, {"endPage", 1}, {"maxCharsPerItem", 50}});
  EXPECT_EQ(texts(r), (std::vector<std::string>{"p1 early cfi", "p1 late cfi", "p2", std::string(200, 'w') + "\u2026"}));
  EXPECT_EQ(r["truncated"], false);
  // The hit id is copied from the reply because the test does not predict it; every other field
  // must match exactly, and an extra one would fail too.
  EXPECT_EQ(r["hits"][1], Json::parse(R"({"bookId":"b1","cfi":"b","chapterKey":"c1","chapterTitle":"One","hitId":")" +
                                      r["hits"][1]["hitId"].get<std::string>() +
                                      R"(","page":1,"snippet":"p1 late cfi","source":"chunk"})"));
  EXPECT_TRUE(r["hits"][0]["hitId"].get<std::string>().starts_with("thit_"));
  // A limit of zero is raised to one, and the chunks left over set truncated.
  Json limited = lib.thought("get_book_page_range_content", {{"bookId", "b1"}, {"startPage", 1}, {"endPage", 9}, {"maxItems", 0}});
  EXPECT_EQ(limited["hits"].size(), 1u);
  EXPECT_EQ(limited["truncated"], true);
  // Page numbers must be integers from 1 up: zero, the float 2.0, the string "2" and a missing end
  // are each refused.
  for (const Json& bad : {Json{{"bookId", "b1"}, {"startPage", 0}, {"endPage", 2}},
                          Json{{"bookId", "b1"}, {"startPage", 2.0}, {"endPage", 2}},
                          Json{{"bookId", "b1"}, {"startPage", "2"}, {"endPage", 2}},
                          Json{{"bookId", "b1"}, {"startPage", 2}}})
    EXPECT_EQ(lib.thought("get_book_page_range_content", bad), Json({{"error", "page_range_required"}})) << bad;
  EXPECT_EQ(lib.thought("get_book_page_range_content", {{"bookId", "  "}}), Json({{"error", "book_id_required"}}));
  // A blank id is an error, but one with blanks around it is looked up as it stands, so it finds
  // nothing.
  EXPECT_EQ(lib.thought("get_book_page_range_content", {{"bookId", " b1 "}, {"startPage", 1}, {"endPage", 2}})["hits"],
            Json::array());

  // The limit counts chunks, not pages: three chunks from two pages use it up, and the fourth
  // chunk of c1 is cut off.
  Json ch = lib.thought("get_book_chapter_content", {{"bookId", "b1"}, {"chapterKey", "c1"}, {"maxPagesOrSections", 3}});
  EXPECT_EQ(texts(ch), (std::vector<std::string>{"p1 early cfi", "p1 late cfi", "p2"}));
  EXPECT_EQ(ch["truncated"], true);
  // Chunks without a page sort after those that have one.
  EXPECT_EQ(texts(lib.thought("get_book_chapter_content", {{"bookId", "b1"}, {"chapterKey", "c1"}})).back(), "no page");
  EXPECT_EQ(lib.thought("get_book_chapter_content", {{"bookId", "b1"}, {"chapterKey", " "}}),
            Json({{"error", "chapter_unavailable"}}));
}

TEST_F(BookText, ThoughtVectorSearch) {
  EmbedStub stub({{200, R"({"data":[{"embedding":[1,0,0]}]})"}});
  const Json ctx = thought_ctx(stub.base());
  auto search = [&](const Json& args, const Json& c) { return lib.thought("vector_search_book", args, c); };
  // The stub's embedding equals the vector of "p1 late cfi", hence the score of 1. The next
  // nearest, {1,1,0} and {1,0,1}, are equally close, so only the first hit is checked by content.
  Json r = search({{"bookId", "b1"}, {"query", "fox"}, {"k", 2}}, ctx);
  ASSERT_EQ(r["hits"].size(), 2u) << r;
  EXPECT_EQ(r["index"], Json::parse(R"({"dim":3,"embeddingModelId":"m-3","ready":true})"));
  const Json& top = r["hits"][0];
  EXPECT_EQ(top["snippet"], "p1 late cfi");
  EXPECT_EQ(top["bookTitle"], "Book One");
  EXPECT_EQ(top["source"], "vector");
  EXPECT_NEAR(top["score"].get<double>(), 1.0, 1e-6);
  EXPECT_EQ(stub.requests().size(), 1u);

  // Checks in order, none of them touching the endpoint.
  const Json no_endpoint = {{"scope", Json::object()}};
  // Both arguments are blank and the query is reported, so it is tested before the book id.
  EXPECT_EQ(search({{"bookId", " "}, {"query", " "}}, ctx), Json({{"error", "query_required"}}));
  EXPECT_EQ(search({{"bookId", " "}, {"query", "q"}}, ctx), Json({{"error", "book_id_required"}}));
  EXPECT_EQ(search({{"bookId", "../b1"}, {"query", "q"}}, ctx), Json({{"error", "invalid_book_id"}}));
  EXPECT_EQ(search({{"bookId", "b1"}, {"query", "q"}}, no_endpoint), Json({{"error", "vector_endpoint_not_configured"}}));
  // A book without an index is not an error: the reply has no hits and says that the index is not
  // ready.
  EXPECT_EQ(search({{"bookId", "nobook"}, {"query", "q"}}, ctx),
            Json::parse(R"({"hits":[],"index":{"dim":null,"embeddingModelId":null,"ready":false}})"));
  EXPECT_EQ(stub.requests().size(), 1u);
  auto env = lib.env("TOLVAN_THOUGHT_CONTEXT_JSON", ctx);
  // The server is started directly here because the call needs an environment with one variable
  // taken out.
  env.erase("TOLVAN_VECTORS_DIR");
  auto ran = mcp_test::run_server("tolvan_thought_mcp", env, mcp_test::call_line(1, "vector_search_book", {{"bookId", "b1"}, {"query", "q"}}));
  EXPECT_EQ(ran.messages().at(0)["result"]["structuredContent"], Json({{"error", "vectors_dir_missing"}}));

  lib.sql("UPDATE vector_index_state SET status = 'failed'");
  // The stored dim and model are still reported for an index that is not ready, but it is not
  // searched.
  EXPECT_EQ(search({{"bookId", "b1"}, {"query", "q"}}, ctx),
            Json::parse(R"({"hits":[],"index":{"dim":3,"embeddingModelId":"m-3","ready":false}})"));
  // Without this reset the cases below would stop at the status check and never reach the model
  // comparison.
  lib.sql("UPDATE vector_index_state SET status = 'ready'");
  // An index built under one model is never searched with another's vectors,
  // nor with the default model's when the endpoint names none.
  const size_t sent = stub.requests().size();
  for (const Json& other : {thought_ctx(stub.base(), "other-model"), thought_ctx(stub.base(), " ")})
    EXPECT_EQ(search({{"bookId", "b1"}, {"query", "q"}}, other), Json({{"error", "vector_dim_mismatch"}})) << other;
  // A model mismatch is found from the stored name alone, before any embedding is requested.
  EXPECT_EQ(stub.requests().size(), sent);
  // The model matches again, so the refusal now comes from the stored dim, 1024 against an
  // embedding of three numbers.
  lib.sql("UPDATE vector_index_state SET dim = 1024");
  EXPECT_EQ(search({{"bookId", "b1"}, {"query", "q"}}, ctx), Json({{"error", "vector_dim_mismatch"}}));
  // A stored dim of 0 does not count as a mismatch. Asking for 50 then returns all six chunks, the
  // blank one and the one without a page included.
  lib.sql("UPDATE vector_index_state SET dim = 0");
  EXPECT_EQ(search({{"bookId", "b1"}, {"query", "q"}, {"k", 50}}, ctx)["hits"].size(), 6u);
}

TEST_F(BookText, ReaderStateStatusAndContent) {
  Json state = lib.reader("get_reader_state", {}, reader_ctx({{"selectionText", "sel"}}));
  // Scope fields that were not given appear as null, and fullBook as false, so the reply has the
  // same keys each time.
  EXPECT_EQ(state, Json::parse(R"({"bookId":"b1","chapterKey":"c1","chapterTitle":null,"fullBook":false,
    "selectionCfi":null,"selectionText":"sel"})"));
  EXPECT_EQ(lib.reader("get_index_status", {}, reader_ctx()),
            Json::parse(R"({"chunkCount":6,"dim":3,"embeddingModelId":"m-3","ready":true,"status":"ready"})"));
  EXPECT_EQ(lib.reader("get_index_status", {}, reader_ctx({{"bookId", "other"}})),
            Json::parse(R"({"chunkCount":0,"dim":null,"embeddingModelId":null,"ready":false,"status":"unknown"})"));

  // A chapterKey that is not a string is ignored and the scope's c1 is used. A blank string,
  // tested below, is an error and does not fall back.
  Json ch = lib.reader("get_book_chapter_content", {{"chapterKey", 42}, {"maxChunks", 3}}, reader_ctx());
  EXPECT_EQ(texts(ch), (std::vector<std::string>{"p1 early cfi", "p1 late cfi", "p2"}));
  EXPECT_EQ(ch["truncated"], true);
  EXPECT_TRUE(ch["hits"][0]["hitId"].get<std::string>().starts_with("hit_"));
  EXPECT_EQ(lib.reader("get_book_chapter_content", {{"chapterKey", "   "}}, reader_ctx()),
            Json({{"error", "chapter_unavailable"}}));
  // Neither the argument nor the scope names a chapter here, so nothing is left to fall back on.
  EXPECT_EQ(lib.reader("get_book_chapter_content", {}, reader_ctx({{"chapterKey", nullptr}})),
            Json({{"error", "chapter_unavailable"}}));
  Json c2 = lib.reader("get_book_chapter_content", {{"chapterKey", "c2"}, {"maxCharsPerChunk", 50}}, reader_ctx());
  EXPECT_EQ(texts(c2), std::vector<std::string>{std::string(200, 'w') + "\u2026"});
  // A chunk of blanks is still returned as a hit, with an empty snippet after trimming.
  EXPECT_EQ(texts(lib.reader("get_book_chapter_content", {{"chapterKey", "c3"}}, reader_ctx())),
            std::vector<std::string>{""});

  Json pages = lib.reader("get_book_page_range_content", {{"startPage", 9}, {"endPage", 2}}, reader_ctx());
  // Pages 9 to 2 are read as 2 to 9, which covers the chunks on pages 2, 3 and 4.
  EXPECT_EQ(texts(pages).size(), 3u);
  for (const Json& bad : {Json{{"startPage", 0}, {"endPage", 2}}, Json{{"startPage", -2}, {"endPage", 2}},
                          Json{{"startPage", 2}}, Json{{"endPage", 2}}})
    EXPECT_EQ(lib.reader("get_book_page_range_content", bad, reader_ctx()), Json({{"error", "page_range_required"}}))
        << bad;
}

TEST_F(BookText, ReaderSearches) {
  // This reply uses an "embeddings" list where the other search test has "data" objects; the
  // servers accept both shapes.
  EmbedStub stub({{200, R"({"embeddings":[[0,0,1]]})"}});
  // The nearest chunks of [0,0,1] lie in c2 and c3; the chapter c1 holds
  // three of the sixty candidates.
  Json chapter = lib.reader("vector_search_chapter", {{"query", "q"}, {"k", 12}}, reader_ctx(Json::object(), stub.base()));
  ASSERT_TRUE(chapter.contains("hits")) << chapter;
  for (const auto& h : chapter["hits"]) EXPECT_EQ(h["chapterKey"], "c1");
  // These are all four chunks of c1. Although k is 12, the rest is not filled up from other
  // chapters.
  EXPECT_EQ(chapter["hits"].size(), 4u);
  EXPECT_EQ(chapter["index"]["ready"], true);
  // A chapter without chunks falls back to the whole book.
  Json fallback = lib.reader("vector_search_chapter", {{"query", "q"}, {"k", 2}}, reader_ctx({{"chapterKey", "zz"}}, stub.base()));
  ASSERT_EQ(fallback["hits"].size(), 2u);
  // The chunk in c2 has exactly the vector [0,0,1], so it must come first once the whole book is
  // searched.
  EXPECT_EQ(fallback["hits"][0]["chapterKey"], "c2");
  EXPECT_TRUE(fallback["hits"][0]["hitId"].get<std::string>().starts_with("hit_"));

  EXPECT_EQ(lib.reader("vector_search_book", {{"query", "q"}}, reader_ctx(Json::object(), stub.base())),
            Json({{"error", "scope_full_book_required"}}));
  // The scope does not allow the whole book here either, yet the blank query is reported: it is
  // tested first.
  EXPECT_EQ(lib.reader("vector_search_book", {{"query", " "}}, reader_ctx(Json::object(), stub.base())),
            Json({{"error", "query_required"}}));
  Json book = lib.reader("vector_search_book", {{"query", "q"}, {"k", 0}}, reader_ctx({{"fullBook", true}}, stub.base()));
  // A k of zero is raised to one.
  EXPECT_EQ(book["hits"].size(), 1u);
  const size_t before = stub.requests().size();
  EXPECT_EQ(lib.reader("vector_search_chapter", {{"query", "q"}}, reader_ctx({{"chapterKey", " "}}, stub.base())),
            Json({{"error", "chapter_unavailable"}}));
  EXPECT_EQ(stub.requests().size(), before + 1);  // tested after the embedding
  EXPECT_EQ(lib.reader("vector_search_chapter", {{"query", "q"}}, reader_ctx()),
            Json({{"error", "vector_endpoint_not_configured"}}));
  // This context has no endpoint either, but the missing index is answered first; the endpoint
  // matters only once there is something to search.
  EXPECT_EQ(lib.reader("vector_search_chapter", {{"query", "q"}}, reader_ctx({{"bookId", "none"}})),
            Json::parse(R"({"hits":[],"index":{"dim":null,"embeddingModelId":null,"ready":false}})"));
  Json other_model = reader_ctx({{"fullBook", true}}, stub.base());
  other_model["vectorEndpoint"]["model"] = "baai/bge-m3";
  EXPECT_EQ(lib.reader("vector_search_book", {{"query", "q"}}, other_model), Json({{"error", "vector_dim_mismatch"}}));
  lib.sql("UPDATE vector_index_state SET dim = 1024");
  EXPECT_EQ(lib.reader("vector_search_book", {{"query", "q"}}, reader_ctx({{"fullBook", true}}, stub.base())),
            Json({{"error", "vector_dim_mismatch"}}));
  // The right dim has to be back, or the search would stop at the mismatch and never look for the
  // index file.
  lib.sql("UPDATE vector_index_state SET dim = 3");
  // The database still calls the index ready while its files are gone, so the failure comes from
  // opening the index and carries a message, not one of the short error codes.
  std::filesystem::remove_all(lib.state().vectors_dir);
  std::filesystem::create_directories(lib.state().vectors_dir);
  EXPECT_EQ(lib.reader("vector_search_book", {{"query", "q"}}, reader_ctx({{"fullBook", true}}, stub.base())),
            Json({{"error", "Index file not found"}}));
}
