// The reader server's six tools and their dispatch.
#include "core/ids.hpp"
#include "db/db.hpp"
#include "mcp/chunks.hpp"
#include "mcp/embed.hpp"
#include "mcp/reader/server.hpp"
#include "mcp/runtime.hpp"
#include "mcp/text_clamp.hpp"
#include "mcp/tool_args.hpp"
#include "mcp/vector_hits.hpp"
#include "vector/query.hpp"
#include "vector/repo.hpp"

namespace mcp::reader {

namespace {

// Number of hits a chapter search asks for; vector_search then keeps the first k of them, at most
// 20.
constexpr uint64_t kChapterPool = 60;

// An unset value becomes JSON null, so its key is still present in the reply.
Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json opt_json(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Clamped to `max` characters after trimming, "…" on top of the limit.
std::string clamp_text(const std::string& s, size_t max) { return text::clamp_chunk_text(s, max).first; }

// Answers from the start-up context alone, without opening the database.
Json get_reader_state(const ServerState& st) {
  const ReaderScope& s = st.context.scope;
  return Json{{"bookId", s.book_id},
              {"chapterKey", opt_json(s.chapter_key)},
              {"chapterTitle", opt_json(s.chapter_title)},
              {"fullBook", s.full_book.value_or(false)},
              {"selectionCfi", opt_json(s.selection_cfi)},
              {"selectionText", opt_json(s.selection_text)}};
}

Json get_index_status(const ServerState& st) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return tool_error(conn.error());
  auto row = vector::repo::get_index_state(*conn, st.context.scope.book_id);
  if (!row) return tool_error(row.error());
  // A book without an index row is a normal answer with status "unknown", not an error.
  if (!*row)
    return Json{{"chunkCount", 0}, {"dim", nullptr}, {"embeddingModelId", nullptr}, {"ready", false}, {"status", "unknown"}};
  const auto& r = **row;
  // ready needs both the status and at least one chunk: an index marked "ready" with 0 chunks
  // reports ready false beside status "ready".
  return Json{{"chunkCount", r.chunk_count},
              {"dim", r.dim},
              {"embeddingModelId", r.embedding_model_id},
              {"ready", r.status == "ready" && r.chunk_count > 0},
              {"status", r.status}};
}

Json content_result(ServerState& st, const std::vector<ChunkRow>& rows, int64_t limit, int64_t max_chars) {
  // Callers fetch one row more than limit, and the extra row only proves that more exists. With
  // limit 24 and 25 rows, 24 hits go out and truncated is true.
  const bool truncated = static_cast<int64_t>(rows.size()) > limit;
  Json hits = Json::array();
  for (size_t i = 0; i < rows.size() && static_cast<int64_t>(i) < limit; ++i) {
    const ChunkRow& r = rows[i];
    std::string snippet = clamp_text(r.text, static_cast<size_t>(max_chars));
    ReaderCitation c;
    c.kind = "chunk";
    c.book_id = st.context.scope.book_id;
    c.chapter_key = r.chapter_key;
    c.chapter_title = r.chapter_title;
    c.cfi = r.cfi;
    c.page = r.page;
    // An empty snippet stays unset in the citation, while the hit still carries it as an empty
    // string.
    if (!snippet.empty()) c.snippet = snippet;
    // The citation is moved into the store here, so the hit below is built from the row and not
    // from c.
    const std::string hit_id = st.evidence.put(std::move(c));
    hits.push_back(Json{{"bookId", st.context.scope.book_id},
                        {"cfi", opt_json(r.cfi)},
                        {"chapterKey", opt_json(r.chapter_key)},
                        {"chapterTitle", opt_json(r.chapter_title)},
                        {"hitId", hit_id},
                        {"page", opt_json(r.page)},
                        {"snippet", std::move(snippet)},
                        {"source", "chunk"}});
  }
  return Json{{"hits", std::move(hits)}, {"truncated", truncated}};
}

Json get_book_chapter_content(ServerState& st, const Json& a) {
  std::optional<std::string> key = args::text(a, "chapterKey");
  // A chapterKey argument wins over the chapter in scope; if neither gives a usable key, no query
  // is made.
  if (!key) key = st.context.scope.chapter_key;
  if (!key || args::is_blank(*key)) return tool_error("chapter_unavailable");
  const int64_t max_chunks = args::integer_or(a, "maxChunks", 24, 1, 60);
  const int64_t max_chars = args::integer_or(a, "maxCharsPerChunk", 2000, 200, 8000);
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return tool_error(conn.error());
  // The one extra row is what content_result needs to detect truncation.
  auto rows = query_chunks_by_chapter(*conn, st.context.scope.book_id, *key, max_chunks + 1);
  if (!rows) return tool_error(rows.error());
  return content_result(st, *rows, max_chunks, max_chars);
}

Json get_book_page_range_content(ServerState& st, const Json& a) {
  // A missing startPage becomes 0 and is refused together with zero and negative pages.
  const int64_t start = args::integer(a, "startPage").value_or(0);
  const auto end = args::integer(a, "endPage");
  if (!end || start <= 0 || *end <= 0) return tool_error("page_range_required");
  // The pages may come in either order: 12 and 5 read pages 5 to 12.
  const int64_t lo = std::min(start, *end), hi = std::max(start, *end);
  const int64_t max_chunks = args::integer_or(a, "maxChunks", 30, 1, 80);
  const int64_t max_chars = args::integer_or(a, "maxCharsPerChunk", 1600, 200, 8000);
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return tool_error(conn.error());
  auto rows = query_chunks_by_page(*conn, st.context.scope.book_id, lo, hi, max_chunks + 1);
  if (!rows) return tool_error(rows.error());
  return content_result(st, *rows, max_chunks, max_chars);
}

// Serves both search tools. The index state, the book id and the model are checked before
// embed_query, so those refusals cost no network request; the vector length can only be compared
// afterwards.
Json vector_search(ServerState& st, const Json& a, bool whole_book) {
  const std::string query = args::text_or_empty(a, "query");
  if (args::is_blank(query)) return tool_error("query_required");
  const int64_t k = args::integer_or(a, "k", 12, 1, 20);
  // An unset full_book counts as false, so the whole-book search has to be granted explicitly.
  if (whole_book && !st.context.scope.full_book.value_or(false)) return tool_error("scope_full_book_required");
  const std::string& book_id = st.context.scope.book_id;
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return tool_error(conn.error());
  auto row = vector::repo::get_index_state(*conn, book_id);
  if (!row) return tool_error(row.error());
  // An index that is absent, unfinished or empty is not an error: the reply has no hits and an
  // index object with ready false.
  if (!*row || (*row)->status != "ready" || (*row)->chunk_count <= 0) {
    Json index = *row ? Json{{"dim", (*row)->dim}, {"embeddingModelId", (*row)->embedding_model_id}, {"ready", false}}
                      : Json{{"dim", nullptr}, {"embeddingModelId", nullptr}, {"ready", false}};
    return Json{{"hits", Json::array()}, {"index", std::move(index)}};
  }
  // The id names the book's index files.
  if (!core::is_safe_file_id(book_id)) return tool_error("invalid_book_id");
  // Vectors of different models cannot be compared, even at equal length. Without an endpoint this
  // test is skipped, and embed_query then answers vector_endpoint_not_configured.
  if (st.context.vector_endpoint && !same_embedding_model((*row)->embedding_model_id, st.context.vector_endpoint))
    return tool_error("vector_dim_mismatch");
  auto emb = embed_query(st.context.vector_endpoint, query, reader_embed_policy());
  if (!emb) return tool_error(emb.error());
  // Second guard for an index that recorded no model, which passes the test above. A recorded dim
  // of 0 or less counts as unknown and is not compared.
  if ((*row)->dim > 0 && static_cast<uint32_t>((*row)->dim) != emb->dim) return tool_error("vector_dim_mismatch");

  std::vector<vector::VectorHitDto> hits;
  if (whole_book) {
    auto r = vector::repo::query_book(*conn, st.vectors_dir, book_id, emb->vector, static_cast<uint64_t>(k),
                                      std::nullopt);
    if (!r) return tool_error(r.error());
    hits = std::move(*r);
  } else {
    const auto& chapter = st.context.scope.chapter_key;
    if (!chapter || args::is_blank(*chapter)) return tool_error("chapter_unavailable");
    auto r = vector::repo::query_book(*conn, st.vectors_dir, book_id, emb->vector, kChapterPool, chapter);
    if (!r) return tool_error(r.error());
    // When the chapter yields nothing, the search runs again over the whole book, so these hits
    // can belong to other chapters.
    if (r->empty()) {
      r = vector::repo::query_book(*conn, st.vectors_dir, book_id, emb->vector, kChapterPool, std::nullopt);
      if (!r) return tool_error(r.error());
    }
    hits = std::move(*r);
    // Cuts the pool down to what was asked for, after the fallback as well: with k at 12, up to 60
    // hits become 12.
    if (hits.size() > static_cast<size_t>(k)) hits.resize(static_cast<size_t>(k));
  }

  Json out = Json::array();
  for (const auto& h : hits) {
    ReaderCitation c;
    c.kind = "vector";
    c.book_id = h.book_id;
    c.chapter_key = h.chapter_key;
    c.chapter_title = h.chapter_title;
    c.cfi = h.cfi;
    c.page = h.page;
    if (!args::is_blank(h.snippet)) c.snippet = h.snippet;
    // Each hit gets its own fresh id, which ties the entry in the reply to the stored citation.
    const std::string hit_id = st.evidence.put(std::move(c));
    out.push_back(vector_hit_json(h, hit_id));
  }
  // The length comes from the query's vector, the model id from the index row.
  return vector_search_reply(std::move(out), emb->dim, (*row)->embedding_model_id);
}

}  // namespace

// Names are compared exactly, and the last argument of vector_search picks chapter or whole book.
// An unknown name gives an error result like any other tool failure.
Json handle_tool_call(ServerState& state, const std::string& name, const Json& args) {
  if (name == "get_reader_state") return get_reader_state(state);
  if (name == "get_index_status") return get_index_status(state);
  if (name == "get_book_chapter_content") return get_book_chapter_content(state, args);
  if (name == "get_book_page_range_content") return get_book_page_range_content(state, args);
  if (name == "vector_search_chapter") return vector_search(state, args, false);
  if (name == "vector_search_book") return vector_search(state, args, true);
  return tool_error("tool_not_found");
}

}  // namespace mcp::reader
