/*
 * Turns an index state and a search hit into JSON objects with camelCase keys, written in a fixed
 * order to a writer the caller owns.
 */
#include "vector/models.hpp"

namespace vector {

void VectorIndexStateDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("bookId").str(book_id);
  w.key("embeddingModelId").str(embedding_model_id);
  w.key("dim").i64(dim);
  w.key("chunkCount").i64(chunk_count);
  w.key("builtAt").i64(built_at);
  w.key("status").str(status);
  w.key("diskBytes").i64(disk_bytes);
  w.key("updatedAt").i64(updated_at);
  // The key is written whether or not there is an error record, because the optional itself goes
  // to opt_str.
  w.key("lastErrorJson").opt_str(last_error_json);
  w.end_object();
}

void VectorHitDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("bookId").str(book_id);
  w.key("chapterKey").opt_str(chapter_key);
  w.key("chapterTitle").opt_str(chapter_title);
  w.key("cfi").opt_str(cfi);
  w.key("page").opt_i64(page);
  w.key("snippet").str(snippet);
  w.key("score").f32(score);
  w.key("hnswId").u64(hnsw_id);
  w.end_object();
}

}  // namespace vector
