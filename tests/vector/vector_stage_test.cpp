// The staged upload: begin, append batches, commit.
#include <filesystem>
#include <fstream>

#include "vector_fixture.hpp"

using vector_test::chunk;
using vector_test::Json;

namespace {

// Between commands an upload lives in three files: the metadata, one JSON line per chunk, and the
// raw 32-bit floats. The path helpers are fixed to book "b", so tests that inspect or overwrite
// staging files must use that id.
class VectorStage : public vector_test::VectorLibrary {
 protected:
  Json begin_args(const std::string& book = "b", int dim = 4, const std::string& model = "m") {
    return {{"bookId", book}, {"embeddingModelId", model}, {"dim", dim}};
  }
  Json append_args(const Json& chunks, const std::string& book = "b", int dim = 4, const std::string& model = "m") {
    return {{"bookId", book}, {"embeddingModelId", model}, {"dim", dim}, {"chunks", chunks}};
  }
  // The chunk number is both its text and its seed, so batches over adjoining ranges read as one
  // sequence: batch(12, 12) gives c12 to c23.
  Json batch(int from, int n, int dim = 4) {
    Json cs = Json::array();
    for (int i = from; i < from + n; ++i) cs.push_back(chunk("c" + std::to_string(i), dim, i));
    return cs;
  }
  std::filesystem::path meta() const { return vdir() / "b.stage.meta.json"; }
  std::filesystem::path lines() const { return vdir() / "b.stage.chunks.jsonl"; }
  std::filesystem::path floats() const { return vdir() / "b.stage.vectors.f32"; }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next command reads it.
  void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
};

TEST_F(VectorStage, RoundTripThroughBatches) {
  add_book("b");
  EXPECT_TRUE(call("vector_stage_begin", begin_args()).is_null());
  EXPECT_EQ(call("vector_stage_append", append_args(batch(0, 12))), 12);
  // An append answers the running total, 12 + 12 = 24, whereas the empty batch that follows
  // answers 0 and leaves the total alone.
  EXPECT_EQ(call("vector_stage_append", append_args(batch(12, 12))), 24);
  EXPECT_EQ(call("vector_stage_append", append_args(Json::array())), 0);
  Json last = batch(24, 5);
  // The raw newline has to be escaped in the staged line, or this chunk would take two lines and
  // the count of 29 below would be off.
  last[0]["text"] = "line\nbreak \"quoted\" 中文";
  last[0]["page"] = -2;
  last[0]["cfi"] = "epubcfi(/6/4)";
  EXPECT_EQ(call("vector_stage_append", append_args(last)), 29);
  // Finding the text at position 0 makes this a prefix check, which leaves out the value of
  // updatedAt because it differs between runs.
  EXPECT_EQ(slurp(meta()).find(R"({"bookId":"b","embeddingModelId":"m","dim":4,"chunkCount":29,"updatedAt":)"), 0u);
  // 29 chunks of 4 components at 4 bytes each make 464 bytes.
  EXPECT_EQ(std::filesystem::file_size(floats()), 29u * 4u * 4u);
  const std::string text = slurp(lines());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 29);
  // Fields the caller left out are stored as null, and the vector is missing from the line because
  // it goes to the float file.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            R"({"cfi":null,"chapterKey":null,"chapterTitle":null,"page":null,"text":"c0","textHash":"h-c0"})");

  Json st = call("vector_stage_commit", {{"bookId", "b"}});
  EXPECT_EQ(st["status"], "ready");
  EXPECT_EQ(st["chunkCount"], 29);
  EXPECT_EQ(st["embeddingModelId"], "m");
  EXPECT_EQ(files_in_vectors(), 2u);  // staging files gone, index pair in place
  // Only the altered chunk has a page, so the filter leaves one row. The coalesce is needed
  // because joining a NULL with || would turn the whole text into NULL.
  EXPECT_EQ(scalar("SELECT text || '|' || page || '|' || cfi || '|' || coalesce(chapter_key, 'NULL') "
                   "FROM vector_chunks WHERE page IS NOT NULL"),
            "line\nbreak \"quoted\" 中文|-2|epubcfi(/6/4)|NULL");

  // A chunk's own vector should find that chunk first. Its id, 24, is its position across all
  // batches: two batches of 12 come before it.
  Json hits = call("vector_query_book", {{"bookId", "b"}, {"vector", last[0]["vector"]}, {"limit", 3}});
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["hnswId"], 24);
  EXPECT_EQ(hits[0]["snippet"], "line\nbreak \"quoted\" 中文");

  // The first commit used up the staging files, so a second one has nothing to open.
  EXPECT_EQ(error_of("vector_stage_commit", {{"bookId", "b"}}), "No such file or directory");
}

TEST_F(VectorStage, AppendChecks) {
  EXPECT_EQ(error_of("vector_stage_append", append_args(batch(0, 1))), "No such file or directory");
  // The same call with a chunk failed just above for want of a begin; an empty batch is answered
  // before the staging files are looked at.
  EXPECT_EQ(call("vector_stage_append", append_args(Json::array())), 0);  // nothing read

  // Begin accepts a dim of 0; the append and the commit are what refuse it.
  call("vector_stage_begin", begin_args("b", 0));
  EXPECT_EQ(error_of("vector_stage_append", append_args(batch(0, 1, 0), "b", 0)), "invalid_dim");
  EXPECT_EQ(error_of("vector_stage_append", append_args(batch(0, 1), "b", 4)), "dim_mismatch");
  EXPECT_EQ(error_of("vector_stage_commit", {{"bookId", "b"}}), "invalid_dim");

  call("vector_stage_begin", begin_args());
  // Both dim and model differ here, which pins the order of the checks: dim is reported before the
  // model.
  EXPECT_EQ(error_of("vector_stage_append", append_args(batch(0, 1, 3), "b", 3, "other")), "dim_mismatch");
  EXPECT_EQ(error_of("vector_stage_append", append_args(batch(0, 1), "b", 4, "other")), "embedding_model_mismatch");
  EXPECT_EQ(error_of("vector_stage_commit", {{"bookId", "b"}}), "empty_chunks");

  // A batch with one short vector writes nothing at all.
  EXPECT_EQ(call("vector_stage_append", append_args(batch(0, 2))), 2);
  const std::string lines_before = slurp(lines()), floats_before = slurp(floats()), meta_before = slurp(meta());
  // The short vector is the middle one of three, so a good chunk precedes it. An append that wrote
  // while still checking would leave that chunk behind and fail the comparisons below.
  Json bad = batch(2, 3);
  bad[1]["vector"].erase(0);
  EXPECT_EQ(error_of("vector_stage_append", append_args(bad)), "dim_mismatch");
  EXPECT_EQ(slurp(lines()), lines_before);
  EXPECT_EQ(slurp(floats()), floats_before);
  EXPECT_EQ(slurp(meta()), meta_before);
  EXPECT_EQ(call("vector_stage_commit", {{"bookId", "b"}})["chunkCount"], 2);

  // Begin discards what was staged.
  call("vector_stage_begin", begin_args());
  EXPECT_EQ(call("vector_stage_append", append_args(batch(0, 3))), 3);
  call("vector_stage_begin", begin_args());
  EXPECT_FALSE(std::filesystem::exists(lines()));
  // The answer is 1, not 4, so begin resets the count as well as removing the lines.
  EXPECT_EQ(call("vector_stage_append", append_args(batch(0, 1))), 1);

  for (const char* cmd : {"vector_stage_begin", "vector_stage_append"}) {
    EXPECT_EQ(error_of(cmd, append_args(batch(0, 1), "../b")), "invalid_book_id") << cmd;
  }
  EXPECT_EQ(error_of("vector_stage_commit", {{"bookId", "x/y"}}), "invalid_book_id");
}

TEST_F(VectorStage, CommitChecksTheStagedFiles) {
  const std::string meta2 = R"({"bookId":"b","embeddingModelId":"m","dim":4,"chunkCount":2,"updatedAt":1})";
  const std::string line = R"({"text":"t","textHash":"h"})";
  // Two chunks of 4 floats take 32 zero bytes. Dropping one byte leaves 31, which is no whole
  // number of floats; dropping four leaves 28, a clean 7 floats where 8 are due. The two cases
  // therefore expect different errors.
  const std::string vec2(2 * 4 * 4, '\0');
  struct Case {
    const char* what;
    std::string meta, lines, floats, error;
  };
  const Case cases[] = {
      {"blank lines skipped", meta2, line + "\n \t\n\n" + line + "\n", vec2, ""},
      {"CRLF and spaces around", meta2, "  " + line + "  \r\n" + line, vec2, ""},
      {"one line short", meta2, line + "\n", vec2, "stage_chunk_count_mismatch"},
      {"one byte short", meta2, line + "\n" + line, vec2.substr(1), "stage_vectors_corrupt"},
      {"four bytes short", meta2, line + "\n" + line, vec2.substr(4), "stage_vectors_count_mismatch"},
      {"huge count", R"({"bookId":"b","embeddingModelId":"m","dim":2147483647,"chunkCount":9223372036854775807,"updatedAt":1})",
       "", "", "stage_chunk_count_mismatch"},
      {"bad meta", R"({"bookId":"b"})", "", "", "missing field `embeddingModelId`"},
      {"meta of another type", R"([1])", "", "", "invalid type"},
      {"bad line", meta2, "{\"text\":1}\n" + line, vec2, "invalid type: integer `1`, expected a string"},
  };
  // No begin runs in this test, so the folder must be made by hand; without it the streams would
  // fail to open and write nothing.
  std::filesystem::create_directories(vdir());
  for (const auto& c : cases) {
    // All three files are rewritten for each case, so nothing a previous case left behind can
    // affect the next one.
    write(meta(), c.meta);
    write(lines(), c.lines);
    write(floats(), c.floats);
    auto r = call_raw("vector_stage_commit", {{"bookId", "b"}});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_FALSE(std::filesystem::exists(meta())) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      // The expected text is searched for within the message, as a parse error may carry more
      // detail around it.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
      EXPECT_TRUE(std::filesystem::exists(meta())) << c.what;
    }
  }
}

TEST_F(VectorStage, FailedBuildKeepsTheStagingFilesAndRecordsTheError) {
  call("vector_stage_begin", begin_args());
  Json cs = batch(0, 2);
  // The value is an ordinary double but lies beyond the float range of about 3.4e38, so the append
  // takes it and only the commit's index build objects.
  cs[1]["vector"][2] = -1e39;  // reads as -infinity
  EXPECT_EQ(call("vector_stage_append", append_args(cs)), 2);
  EXPECT_EQ(error_of("vector_stage_commit", {{"bookId", "b"}}), "Vector has a non-finite component");
  EXPECT_TRUE(std::filesystem::exists(meta()));
  Json st = call("vector_get_index_state", {{"bookId", "b"}});
  EXPECT_EQ(st["status"], "failed");
  EXPECT_EQ(st["lastErrorJson"], R"({"message":"Vector has a non-finite component"})");
  // The same area commits once the bad floats are put right.
  std::string f = slurp(floats());
  const float one = 1.0f;
  // Component 2 of chunk 1 follows the 4 floats of chunk 0, so it starts at byte (4 + 2) * 4 = 24
  // of 32.
  std::memcpy(f.data() + (4 + 2) * 4, &one, 4);
  write(floats(), f);
  EXPECT_EQ(call("vector_stage_commit", {{"bookId", "b"}})["status"], "ready");
}

}  // namespace
