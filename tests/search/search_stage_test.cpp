/*
 * Checks that an index sent in parts ends up as the same rows a single replacement would store,
 * and that refusals and failures leave the old index alone. begin hands out an upload id, append
 * adds chunks to a staging file named after book and upload, and commit turns that file into the
 * book's index and removes it. The tests watch both sides, the file through file() and the table
 * through rows(), so file() has to follow any change in how staging files are named or placed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "search/stage.hpp"
#include "search_fixture.hpp"

namespace {

using search_test::Json;
namespace fs = std::filesystem;

class SearchStage : public search_test::Library {
 protected:
  std::string begin(const std::string& book) { return call("search_stage_begin", {{"bookId", book}}).get<std::string>(); }
  // append and commit hand back the raw reply, since tests need the error text of refused calls;
  // begin above goes through call and so expects success.
  commands::Reply append(const std::string& book, const std::string& upload, const Json& chunks) {
    return call_raw("search_stage_append", {{"bookId", book}, {"uploadId", upload}, {"chunks", chunks}});
  }
  commands::Reply commit(const std::string& book, const std::string& upload, int version = 2) {
    return call_raw("search_stage_commit",
                    {{"bookId", book}, {"uploadId", upload}, {"format", "epub"}, {"indexVersion", version}});
  }
  fs::path file(const std::string& book, const std::string& upload) {
    return search::stage::stage_dir(ctx_.state) / (book + "." + upload + ".jsonl");
  }
  // Every stored column of the book's chunk rows, in row order.
  std::vector<std::string> rows(const std::string& book) {
    std::vector<std::string> out;
    // quote() turns NULL into the word NULL and puts strings in quotes, so a missing value and an
    // empty string give different rows. A chunk with text only reads
    // "epub|NULL|NULL|NULL|NULL|from b|".
    auto st = conn_.prepare(
        "SELECT format, quote(chapter_key), quote(chapter_title), quote(cfi), quote(page), text "
        "FROM search_chunks_fts WHERE book_id = ?1 ORDER BY rowid");
    EXPECT_TRUE(st);
    st->bind(1, book);
    while (*st->step()) {
      std::string row;
      for (int i = 0; i < 6; ++i) row += st->get_text(i) + "|";
      out.push_back(row);
    }
    return out;
  }
};

// Chosen to strain a format with one JSON value per line: line feed, quotes, backslash and tab
// inside texts, an explicit null beside keys that are left out, an empty text, and characters
// outside ASCII.
const Json kChunks = Json::array({
    {{"chapterKey", "c1"}, {"chapterTitle", "第一章"}, {"cfi", "/6/2"}, {"text", "北京大学是中国著名的高等学府。"}},
    {{"chapterKey", "c1"}, {"cfi", "/6/2!/4"}, {"text", "Line one\nline \"two\" \\ three"}},
    {{"page", 7}, {"text", "fox"}},
    {{"chapterKey", nullptr}, {"text", ""}},
    {{"chapterKey", "c2"}, {"chapterTitle", "Night ☾"}, {"cfi", "/6/4"}, {"text", "tab\there"}},
});

TEST_F(SearchStage, PartsCommitAsOneReplacementWould) {
  index_book("one-call", kChunks);
  index_book("staged", Json::array({{{"text", "the old index"}}}));
  const std::string upload = begin("staged");
  EXPECT_TRUE(fs::exists(file("staged", upload)));
  // The pairs are half-open ranges into kChunks, giving parts of 2, 0 and 3 chunks, 5 in all. The
  // empty part in the middle must be accepted and add nothing.
  for (auto [from, to] : {std::pair{0, 2}, {2, 2}, {2, 5}}) {
    auto r = append("staged", upload, Json(std::vector<Json>(kChunks.begin() + from, kChunks.begin() + to)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
  }
  // Nothing changes before the commit.
  EXPECT_EQ(rows("staged").size(), 1u);
  auto state = commit("staged", upload, 4);
  ASSERT_TRUE(state) << state.error();
  auto dto = Json::parse(*state);
  EXPECT_EQ(dto["bookId"], "staged");
  EXPECT_EQ(dto["format"], "epub");
  EXPECT_EQ(dto["indexVersion"], 4);
  EXPECT_EQ(dto["chunks"], 5);
  EXPECT_EQ(call("search_get_index_state", {{"bookId", "staged"}}), dto);
  // one-call received the same chunks through a single replacement, so equal rows mean that
  // staging lost or changed nothing, the segmented text included.
  EXPECT_EQ(rows("staged"), rows("one-call"));
  // The upload has ended.
  EXPECT_FALSE(fs::exists(file("staged", upload)));
  EXPECT_EQ(commit("staged", upload).error(), "search_stage_missing");
  EXPECT_EQ(append("staged", upload, kChunks).error(), "search_stage_missing");
}

TEST_F(SearchStage, RefusalsLeaveTheIndexAndTheUploadAsTheyWere) {
  index_book("b1", Json::array({{{"text", "kept"}}}));
  const std::string upload = begin("b1");
  ASSERT_TRUE(append("b1", upload, Json::array({{{"text", "first"}}})));
  // The size before the refused calls; a refusal that had already written part of its chunks would
  // change it.
  const auto staged = fs::file_size(file("b1", upload));
  // Neither text is over the limit alone, but for an even limit they add up to one byte more than
  // it, so the texts of a part must be counted together.
  const Json big = Json::array({{{"text", std::string(search::stage::kMaxPartTextBytes / 2 + 1, 'x')}},
                                {{"text", std::string(search::stage::kMaxPartTextBytes / 2, 'y')}}});
  // A null error means that the call must fail but its message isn't compared.
  struct Case {
    const char* what;
    std::string book, upload;
    Json chunks;
    const char* error;
  } cases[] = {
      {"unknown upload", "b1", "0f0f0f0f-0000-4000-8000-000000000000", kChunks, "search_stage_missing"},
      {"upload of another book", "b2", upload, kChunks, "search_stage_missing"},
      {"book id with a path", "../b1", upload, kChunks, "invalid_book_id"},
      {"upload id with a path", "b1", "../" + upload, kChunks, "invalid_upload_id"},
      {"part over the limit", "b1", upload, big, "search_stage_part_too_large"},
      {"chunk without text", "b1", upload, Json::array({{{"cfi", "/6/2"}}}), nullptr},
  };
  for (const auto& c : cases) {
    auto r = append(c.book, c.upload, c.chunks);
    ASSERT_FALSE(r) << c.what;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // Looks at the valid upload's file even when the call named another book or upload, so a write
    // that went astray into it would show.
    EXPECT_EQ(fs::file_size(file("b1", upload)), staged) << c.what;
  }
  // Book and upload ids become parts of a file name, where a slash would lead into another folder.
  // They are refused for their form before any lookup, hence "invalid" and not "missing".
  EXPECT_EQ(call_raw("search_stage_begin", {{"bookId", "a/b"}}).error(), "invalid_book_id");
  EXPECT_EQ(commit("b1", "not/plain").error(), "invalid_upload_id");

  // An upload at its size limit takes nothing more.
  fs::resize_file(file("b1", upload), search::stage::kMaxStageBytes);
  // The file was brought to the limit by resizing alone, so it holds no valid chunks behind the
  // first. The refusal must therefore rest on its size, and come before anything is written.
  EXPECT_EQ(append("b1", upload, Json::array({{{"text", "more"}}})).error(), "search_stage_too_large");
  EXPECT_EQ(fs::file_size(file("b1", upload)), search::stage::kMaxStageBytes);
  EXPECT_EQ(rows("b1").size(), 1u);
}

TEST_F(SearchStage, FailedCommitsKeepThePreviousIndexAndEndTheUpload) {
  index_book("b1", Json::array({{{"text", "kept"}}}));
  // A write that never finished (no line feed after the last chunk).
  const std::string torn = begin("b1");
  ASSERT_TRUE(append("b1", torn, kChunks));
  { std::ofstream(file("b1", torn), std::ios::app) << R"({"text":"cut sho)"; }
  // The cut-off last line spoils the whole upload: the five complete chunks before it aren't
  // committed either. The file is removed as well, so a caller has to start again with begin.
  EXPECT_EQ(commit("b1", torn).error(), "search_stage_corrupt");
  EXPECT_FALSE(fs::exists(file("b1", torn)));

  // The database refuses the replacement.
  const std::string refused = begin("b1");
  ASSERT_TRUE(append("b1", refused, kChunks));
  // Created only after index_book has made the state row, which the commit then has to update. The
  // staged chunks are complete this time, so the failure comes from the database alone.
  ASSERT_TRUE(conn_.exec("CREATE TRIGGER boom BEFORE UPDATE ON search_index_state BEGIN SELECT RAISE(ABORT, 'boom'); END;"));
  EXPECT_EQ(commit("b1", refused).error(), "boom");
  EXPECT_FALSE(fs::exists(file("b1", refused)));
  // The one row from before both failed commits is still there.
  EXPECT_EQ(rows("b1").size(), 1u);
  EXPECT_EQ(call("search_get_index_state", {{"bookId", "b1"}})["indexVersion"], 1);
}

TEST_F(SearchStage, UploadsOfOneBookDoNotMixAndAbandonedOnesAreSwept) {
  const std::string a = begin("b1");
  const std::string b = begin("b1");
  ASSERT_NE(a, b);
  ASSERT_TRUE(append("b1", a, Json::array({{{"text", "from a"}}})));
  ASSERT_TRUE(append("b1", b, Json::array({{{"text", "from b"}}, {{"text", "from b again"}}})));
  // The parts arrive in the order a, b, a, so chunks kept per book instead of per upload would mix
  // here.
  ASSERT_TRUE(append("b1", a, Json::array({{{"text", "a's second part"}}})));
  ASSERT_TRUE(commit("b1", a));
  EXPECT_EQ(rows("b1").size(), 2u);
  // Committing a left b's file alone. This commit replaces a's rows instead of adding to them, and
  // as both uploads hold two chunks, the first row's text has to tell them apart.
  ASSERT_TRUE(commit("b1", b));
  auto texts = rows("b1");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "epub|NULL|NULL|NULL|NULL|from b|");

  // An upload no one wrote to for longer than the limit is removed by the next begin.
  const std::string old = begin("b2");
  const std::string fresh = begin("b3");
  // Set one minute past the limit, after the last begin, so that the sweep is left to the next
  // call. b3's upload keeps its recent time and must survive.
  fs::last_write_time(file("b2", old), fs::file_time_type::clock::now() - search::stage::kAbandonedAfter -
                                           std::chrono::minutes(1));
  // Called for its sweep only. It is for a different book, which shows that the sweep isn't
  // confined to the book being started.
  begin("b4");
  EXPECT_FALSE(fs::exists(file("b2", old)));
  EXPECT_TRUE(fs::exists(file("b3", fresh)));
  EXPECT_EQ(append("b2", old, kChunks).error(), "search_stage_missing");
}

}  // namespace
