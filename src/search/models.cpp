/*
 * Converts between JSON and the structs of the search requests and replies. Each from_json
 * describes its record as a table of key, required or optional mark and a small function that
 * converts the value and stores it in the struct, then hands the table to read_record. The write
 * methods go the other way and put one object on a shared writer, which lets a caller place
 * several of them in an array. The camel-case keys are the contract with the caller and have to
 * change on both sides together.
 */
#include "search/models.hpp"

#include "core/args.hpp"

namespace search {

using core::json::Json;
namespace a = core::args;

// Reads one chunk of a book. Only the text is required, so a chunk that knows neither its chapter
// nor its position is accepted.
core::Result<SearchChunkInput> SearchChunkInput::from_json(const Json& v) {
  using R = SearchChunkInput;
  // The table is static and built on the first call, which pays off because this parser runs for
  // every element of a chunk list. Its functions capture nothing and receive the record to fill as
  // an argument.
  static const a::Field<R> kFields[] = {
      {"chapterKey", a::Optional, [](R& r, const Json& j) { return a::into(r.chapter_key, a::text(j)); }},
      {"chapterTitle", a::Optional, [](R& r, const Json& j) { return a::into(r.chapter_title, a::text(j)); }},
      {"cfi", a::Optional, [](R& r, const Json& j) { return a::into(r.cfi, a::text(j)); }},
      {"page", a::Optional, [](R& r, const Json& j) { return a::into(r.page, a::i64(j)); }},
      {"text", a::Required, [](R& r, const Json& j) { return a::into(r.text, a::text(j)); }},
  };
  return a::read_record<R>(v, "SearchChunkInput", kFields);
}

// The book id is the whole request, and it is required because the state is looked up by it.
core::Result<SearchGetIndexStateArgs> SearchGetIndexStateArgs::from_json(const Json& v) {
  using R = SearchGetIndexStateArgs;
  static const a::Field<R> kFields[] = {
      {"bookId", a::Required, [](R& r, const Json& j) { return a::into(r.book_id, a::text(j)); }},
  };
  return a::read_record<R>(v, "SearchGetIndexStateArgs", kFields);
}

// The whole index arrives in one request here, whereas the three stage requests below spread the
// same data over several calls.
core::Result<SearchReplaceBookIndexArgs> SearchReplaceBookIndexArgs::from_json(const Json& v) {
  using R = SearchReplaceBookIndexArgs;
  // The chunk list is converted by passing SearchChunkInput::from_json as the element parser, so
  // the rules for a chunk are kept in one place. The version is read as a 32-bit integer.
  static const a::Field<R> kFields[] = {
      {"bookId", a::Required, [](R& r, const Json& j) { return a::into(r.book_id, a::text(j)); }},
      {"format", a::Required, [](R& r, const Json& j) { return a::into(r.format, a::text(j)); }},
      {"indexVersion", a::Required, [](R& r, const Json& j) { return a::into(r.index_version, a::i32(j)); }},
      {"chunks", a::Required,
       [](R& r, const Json& j) { return a::into(r.chunks, a::list(j, SearchChunkInput::from_json)); }},
  };
  return a::read_record<R>(v, "SearchReplaceBookIndexArgs", kFields);
}

// Format and version are not asked for yet; they come with the commit.
core::Result<SearchStageBeginArgs> SearchStageBeginArgs::from_json(const Json& v) {
  using R = SearchStageBeginArgs;
  static const a::Field<R> kFields[] = {
      {"bookId", a::Required, [](R& r, const Json& j) { return a::into(r.book_id, a::text(j)); }},
  };
  return a::read_record<R>(v, "SearchStageBeginArgs", kFields);
}

// Carries one batch of chunks. The upload id is the string answered by the begin request, and the
// book id is sent along with it.
core::Result<SearchStageAppendArgs> SearchStageAppendArgs::from_json(const Json& v) {
  using R = SearchStageAppendArgs;
  static const a::Field<R> kFields[] = {
      {"bookId", a::Required, [](R& r, const Json& j) { return a::into(r.book_id, a::text(j)); }},
      {"uploadId", a::Required, [](R& r, const Json& j) { return a::into(r.upload_id, a::text(j)); }},
      {"chunks", a::Required,
       [](R& r, const Json& j) { return a::into(r.chunks, a::list(j, SearchChunkInput::from_json)); }},
  };
  return a::read_record<R>(v, "SearchStageAppendArgs", kFields);
}

// Has the fields of the one-request replacement except the chunks, whose place is taken by the
// upload id that refers to the batches already appended.
core::Result<SearchStageCommitArgs> SearchStageCommitArgs::from_json(const Json& v) {
  using R = SearchStageCommitArgs;
  static const a::Field<R> kFields[] = {
      {"bookId", a::Required, [](R& r, const Json& j) { return a::into(r.book_id, a::text(j)); }},
      {"uploadId", a::Required, [](R& r, const Json& j) { return a::into(r.upload_id, a::text(j)); }},
      {"format", a::Required, [](R& r, const Json& j) { return a::into(r.format, a::text(j)); }},
      {"indexVersion", a::Required, [](R& r, const Json& j) { return a::into(r.index_version, a::i32(j)); }},
  };
  return a::read_record<R>(v, "SearchStageCommitArgs", kFields);
}

// The limit stays empty when it is not sent, and the query body resolves it later. Vector and
// model are independent optional fields: a model without a vector has no effect, as the lexical
// search is then used, and a vector without a model is matched to indexes by dimension alone.
core::Result<SearchQueryBookArgs> SearchQueryBookArgs::from_json(const Json& v) {
  using R = SearchQueryBookArgs;
  static const a::Field<R> kFields[] = {
      {"bookId", a::Required, [](R& r, const Json& j) { return a::into(r.book_id, a::text(j)); }},
      {"query", a::Required, [](R& r, const Json& j) { return a::into(r.query, a::text(j)); }},
      {"limit", a::Optional, [](R& r, const Json& j) { return a::into(r.limit, a::i64(j)); }},
      {"vector", a::Optional, [](R& r, const Json& j) { return a::into(r.vector, a::f32_list(j)); }},
      {"embeddingModelId", a::Optional,
       [](R& r, const Json& j) { return a::into(r.embedding_model_id, a::text(j)); }},
  };
  return a::read_record<R>(v, "SearchQueryBookArgs", kFields);
}

// Takes the same fields as the book query except the book id. A new query option meant for both
// searches has to be added to both tables.
core::Result<SearchQueryGlobalArgs> SearchQueryGlobalArgs::from_json(const Json& v) {
  using R = SearchQueryGlobalArgs;
  static const a::Field<R> kFields[] = {
      {"query", a::Required, [](R& r, const Json& j) { return a::into(r.query, a::text(j)); }},
      {"limit", a::Optional, [](R& r, const Json& j) { return a::into(r.limit, a::i64(j)); }},
      {"vector", a::Optional, [](R& r, const Json& j) { return a::into(r.vector, a::f32_list(j)); }},
      {"embeddingModelId", a::Optional,
       [](R& r, const Json& j) { return a::into(r.embedding_model_id, a::text(j)); }},
  };
  return a::read_record<R>(v, "SearchQueryGlobalArgs", kFields);
}

// Opens and closes its own object, so the writer must be at a place where a value may stand.
void SearchIndexStateDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("bookId").str(book_id);
  w.key("format").str(format);
  w.key("indexedAt").i64(indexed_at);
  w.key("indexVersion").i64(index_version);
  // This is a number, unlike the field of the same name in the requests, which holds the list
  // itself.
  w.key("chunks").i64(chunks);
  w.key("updatedAt").i64(updated_at);
  w.end_object();
}

// Writes one element of the array built by the query commands. The keys of optional fields are
// written even when the value is absent, so each hit has the same set of keys.
void SearchHitDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("bookId").str(book_id);
  w.key("bookTitle").str(book_title);
  w.key("bookAuthor").opt_str(book_author);
  w.key("format").str(format);
  w.key("chapterKey").opt_str(chapter_key);
  w.key("chapterTitle").opt_str(chapter_title);
  w.key("cfi").opt_str(cfi);
  w.key("page").opt_i64(page);
  w.key("snippet").str(snippet);
  // Smaller is better. The value is the combined rank after a merge, or else the rank of the
  // lexical search, so it should be compared only within one reply.
  w.key("rank").f64(rank);
  w.end_object();
}

}  // namespace search
