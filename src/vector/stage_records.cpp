// The staging meta record and the chunk-line record: their JSON forms.
#include "core/args.hpp"
#include "vector/stage.hpp"

namespace vector {

using core::args::Field;
using core::args::into;
using core::args::Optional;
using core::args::Required;
using Json = core::json::Json;

// A record missing any of the five members, or holding one of another type, is refused, so a
// caller does not get a half-filled meta.
core::Result<VectorStageMeta> VectorStageMeta::from_json(const Json& v) {
  using R = VectorStageMeta;
  // The lambdas capture nothing and write only to the record handed in, so one static table can
  // serve all calls.
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, core::args::text(j)); }},
      {"embeddingModelId", Required,
       [](R& r, const Json& j) { return into(r.embedding_model_id, core::args::text(j)); }},
      {"dim", Required, [](R& r, const Json& j) { return into(r.dim, core::args::i32(j)); }},
      {"chunkCount", Required, [](R& r, const Json& j) { return into(r.chunk_count, core::args::i64(j)); }},
      {"updatedAt", Required, [](R& r, const Json& j) { return into(r.updated_at, core::args::i64(j)); }},
  };
  return core::args::read_record<R>(v, "VectorStageMeta", kFields);
}

// The keys must stay spelled as in the table of from_json, or a meta written here could not be
// read back.
std::string VectorStageMeta::to_json() const {
  core::json::Writer w;
  w.begin_object();
  w.key("bookId").str(book_id);
  w.key("embeddingModelId").str(embedding_model_id);
  w.key("dim").i64(dim);
  w.key("chunkCount").i64(chunk_count);
  w.key("updatedAt").i64(updated_at);
  w.end_object();
  return w.take();
}

core::Result<VectorStageChunkLine> VectorStageChunkLine::from_json(const Json& v) {
  using R = VectorStageChunkLine;
  // The place in the book may be unknown, so its four members are Optional; a chunk line without
  // its text or hash is refused.
  static const Field<R> kFields[] = {
      {"cfi", Optional, [](R& r, const Json& j) { return into(r.cfi, core::args::text(j)); }},
      {"chapterKey", Optional, [](R& r, const Json& j) { return into(r.chapter_key, core::args::text(j)); }},
      {"chapterTitle", Optional, [](R& r, const Json& j) { return into(r.chapter_title, core::args::text(j)); }},
      {"page", Optional, [](R& r, const Json& j) { return into(r.page, core::args::i64(j)); }},
      {"text", Required, [](R& r, const Json& j) { return into(r.text, core::args::text(j)); }},
      {"textHash", Required, [](R& r, const Json& j) { return into(r.text_hash, core::args::text(j)); }},
  };
  return core::args::read_record<R>(v, "VectorStageChunkLine", kFields);
}

// Writes the same six keys that from_json looks up; a renamed key must change in both.
std::string VectorStageChunkLine::to_json() const {
  core::json::Writer w;
  w.begin_object();
  w.key("cfi").opt_str(cfi);
  w.key("chapterKey").opt_str(chapter_key);
  w.key("chapterTitle").opt_str(chapter_title);
  // The page goes through the optional writer because an unset page is not the same as page 0.
  w.key("page").opt_i64(page);
  w.key("text").str(text);
  w.key("textHash").str(text_hash);
  w.end_object();
  return w.take();
}

}  // namespace vector
