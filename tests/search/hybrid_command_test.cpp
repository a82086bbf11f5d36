// Hybrid search through the commands, with the real vector store.
#include <gtest/gtest.h>

#include "search_fixture.hpp"

namespace {

using search_test::Json;

class HybridCommands : public search_test::Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    for (const char* id : {"b1", "b2"}) {
      add_book(id, std::string("Book ") + id);
      index_book(id, Json::array({{{"cfi", "/2"}, {"text", "whale whale whale in the 北京 harbour"}},
                                  {{"cfi", "/4"}, {"text", "a quiet harbour at dawn"}},
                                  {{"cfi", "/6"}, {"text", "nothing about the sea"}}}));
      Json chunks = Json::array();
      chunks.push_back({{"cfi", "/2"}, {"text", "whale whale whale"}, {"textHash", "h2"}, {"vector", {1, 0, 0, 0}}});
      chunks.push_back({{"cfi", "/4"}, {"text", "a quiet harbour"}, {"textHash", "h4"}, {"vector", {0, 1, 0, 0}}});
      chunks.push_back({{"cfi", "/6"}, {"text", "nothing"}, {"textHash", "h6"}, {"vector", {0, 0, 1, 0}}});
      call("vector_replace_book_index", {{"bookId", id}, {"embeddingModelId", "m"}, {"dim", 4}, {"chunks", chunks}});
    }
  }
};

TEST_F(HybridCommands, BookAndLibraryMergeTextAndVectorHits) {
  const Json near_sea = {0, 0, 1, 0};  // closest to /6, which has no lexical hit
  auto book = call("search_query_book", {{"bookId", "b1"}, {"query", "harbour"}, {"vector", near_sea}, {"limit", 3}});
  ASSERT_EQ(book.size(), 3u);
  for (const auto& h : book) {
    EXPECT_EQ(h["bookId"], "b1");
    EXPECT_GE(h["rank"].get<double>(), 0.0);
    EXPECT_LE(h["rank"].get<double>(), 1.0);
  }
  // The best lexical hit is orthogonal to the query (vector score 0.5):
  // 1 - (0.65 x 0.5 + 0.35 x 1). /6 is found by the vector side alone at
  // score 1: 1 - 0.65.
  EXPECT_DOUBLE_EQ(book[0]["rank"].get<double>(), 1.0 - (0.65 * 0.5 + 0.35));
  EXPECT_NE(book[0]["snippet"].get<std::string>().find("<mark>harbour</mark>"), std::string::npos);
  EXPECT_EQ(book[2]["cfi"], "/6");
  EXPECT_DOUBLE_EQ(book[2]["rank"].get<double>(), 1.0 - 0.65);
  EXPECT_EQ(book[2]["bookTitle"], "Book b1");
  EXPECT_EQ(book[2]["snippet"], "nothing");  // the vector hit's snippet

  auto lib = call("search_query_global", {{"query", "harbour"}, {"vector", near_sea}});
  ASSERT_EQ(lib.size(), 6u);  // three chunks of each book, every one merged by CFI
  EXPECT_NE(lib[0]["bookId"], lib[1]["bookId"]);  // both books' best lexical hits
  EXPECT_DOUBLE_EQ(lib[0]["rank"].get<double>(), 1.0 - (0.65 * 0.5 + 0.35));
  EXPECT_DOUBLE_EQ(lib[4]["rank"].get<double>(), 1.0 - 0.65);
  EXPECT_EQ(lib[4]["cfi"], "/6");

  // A vector of another length, or lost index files: the lexical answer.
  auto other_dim = call("search_query_book", {{"bookId", "b1"}, {"query", "harbour"}, {"vector", {1, 0, 0}}});
  ASSERT_EQ(other_dim.size(), 2u);
  EXPECT_LT(other_dim[0]["rank"].get<double>(), 0.0);  // bm25
  for (const auto& e : std::filesystem::directory_iterator(ctx_.state.vectors_dir)) {
    if (e.path().filename().string().rfind("b1.", 0) == 0) std::filesystem::remove(e.path());
  }
  auto no_files = call("search_query_book", {{"bookId", "b1"}, {"query", "harbour"}, {"vector", near_sea}});
  ASSERT_EQ(no_files.size(), 2u);
  EXPECT_LT(no_files[0]["rank"].get<double>(), 0.0);
}

}  // namespace
