// Argument records of the vector commands.
#include "core/args.hpp"
#include "vector/models.hpp"

namespace vector {

using core::args::Field;
using core::args::into;
using core::args::Optional;
using core::args::Required;
using Json = core::json::Json;

// Reads one chunk; it is the element reader for the batch records below.
core::Result<VectorChunkInput> VectorChunkInput::from_json(const Json& v) {
  using R = VectorChunkInput;
  // The text, its hash and its vector are required, while the keys that locate the chunk in the
  // book are optional. The hash is taken as sent and not compared with the text here.
  static const Field<R> kFields[] = {
      {"chapterKey", Optional, [](R& r, const Json& j) { return into(r.chapter_key, core::args::text(j)); }},
      {"chapterTitle", Optional, [](R& r, const Json& j) { return into(r.chapter_title, core::args::text(j)); }},
      {"cfi", Optional, [](R& r, const Json& j) { return into(r.cfi, core::args::text(j)); }},
      {"page", Optional, [](R& r, const Json& j) { return into(r.page, core::args::i64(j)); }},
      {"text", Required, [](R& r, const Json& j) { return into(r.text, core::args::text(j)); }},
      {"textHash", Required, [](R& r, const Json& j) { return into(r.text_hash, core::args::text(j)); }},
      {"vector", Required, [](R& r, const Json& j) { return into(r.vector, core::args::f32_list(j)); }},
  };
  return core::args::read_record<R>(v, "VectorChunkInput", kFields);
}

namespace {

// Shared by the records whose one key is "bookId". `R` needs a `book_id` member, and `name` is the
// record name handed to `read_record`. A record that gains a second key needs a table of its own.
template <class R>
core::Result<R> read_book_id_only(const Json& v, std::string_view name) {
  // Each instantiation has its own static table, because the setters take that `R`. It is built on
  // the first call, and the language makes that initialisation thread-safe.
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, core::args::text(j)); }},
  };
  return core::args::read_record<R>(v, name, kFields);
}

// Gives the batch table a single converter for the whole array. Inside this namespace the
// container has to be written `std::vector`, since plain `vector` names the namespace.
core::Result<std::vector<VectorChunkInput>> chunk_list(const Json& j) {
  return core::args::list(j, [](const Json& e) { return VectorChunkInput::from_json(e); });
}

// Shared by the replace and append records, so both accept the same keys. `R` must have `book_id`,
// `embedding_model_id`, `dim` and `chunks`; a key added here applies to both.
template <class R>
core::Result<R> read_chunk_batch(const Json& v, std::string_view name) {
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, core::args::text(j)); }},
      {"embeddingModelId", Required,
       [](R& r, const Json& j) { return into(r.embedding_model_id, core::args::text(j)); }},
      {"dim", Required, [](R& r, const Json& j) { return into(r.dim, core::args::i32(j)); }},
      {"chunks", Required, [](R& r, const Json& j) { return into(r.chunks, chunk_list(j)); }},
  };
  return core::args::read_record<R>(v, name, kFields);
}

}  // namespace

core::Result<VectorGetIndexStateArgs> VectorGetIndexStateArgs::from_json(const Json& v) {
  return read_book_id_only<VectorGetIndexStateArgs>(v, "VectorGetIndexStateArgs");
}
core::Result<VectorDeleteBookIndexArgs> VectorDeleteBookIndexArgs::from_json(const Json& v) {
  return read_book_id_only<VectorDeleteBookIndexArgs>(v, "VectorDeleteBookIndexArgs");
}
// A commit names the book alone; model and dimension come with the begin and append records.
core::Result<VectorStageCommitArgs> VectorStageCommitArgs::from_json(const Json& v) {
  return read_book_id_only<VectorStageCommitArgs>(v, "VectorStageCommitArgs");
}

// Takes the keys of a chunk batch without "chunks", so a stage is begun before any chunk is sent.
core::Result<VectorStageBeginArgs> VectorStageBeginArgs::from_json(const Json& v) {
  using R = VectorStageBeginArgs;
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, core::args::text(j)); }},
      {"embeddingModelId", Required,
       [](R& r, const Json& j) { return into(r.embedding_model_id, core::args::text(j)); }},
      {"dim", Required, [](R& r, const Json& j) { return into(r.dim, core::args::i32(j)); }},
  };
  return core::args::read_record<R>(v, "VectorStageBeginArgs", kFields);
}

// Replacing carries its chunks in this one record, whereas staging spreads them over append
// records.
core::Result<VectorReplaceBookIndexArgs> VectorReplaceBookIndexArgs::from_json(const Json& v) {
  return read_chunk_batch<VectorReplaceBookIndexArgs>(v, "VectorReplaceBookIndexArgs");
}
core::Result<VectorStageAppendArgs> VectorStageAppendArgs::from_json(const Json& v) {
  return read_chunk_batch<VectorStageAppendArgs>(v, "VectorStageAppendArgs");
}

// The query vector is read with the same `f32_list` converter as the stored chunk vectors, so both
// have the same element type.
core::Result<VectorQueryBookArgs> VectorQueryBookArgs::from_json(const Json& v) {
  using R = VectorQueryBookArgs;
  // "limit" is read as a plain 64-bit integer with no range applied here, so 0 or -1 passes
  // through unchanged. The book and the query vector are required; "chapterKey" is optional.
  static const Field<R> kFields[] = {
      {"bookId", Required, [](R& r, const Json& j) { return into(r.book_id, core::args::text(j)); }},
      {"vector", Required, [](R& r, const Json& j) { return into(r.vector, core::args::f32_list(j)); }},
      {"limit", Optional, [](R& r, const Json& j) { return into(r.limit, core::args::i64(j)); }},
      {"chapterKey", Optional, [](R& r, const Json& j) { return into(r.chapter_key, core::args::text(j)); }},
  };
  return core::args::read_record<R>(v, "VectorQueryBookArgs", kFields);
}

}  // namespace vector
