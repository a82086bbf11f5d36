// The book text tools (chunks by page range and by chapter) and semantic
// search in one book.
#include <unordered_map>

#include "core/ids.hpp"
#include "db/db.hpp"
#include "library/repo.hpp"
#include "mcp/chunks.hpp"
#include "mcp/embed.hpp"
#include "mcp/runtime.hpp"
#include "mcp/text_clamp.hpp"
#include "mcp/thought/server.hpp"
#include "mcp/tool_args.hpp"
#include "mcp/vector_hits.hpp"
#include "vector/query.hpp"
#include "vector/repo.hpp"

namespace mcp::thought {

namespace {

Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json opt_json(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Maps book id to title for the whole library. The strings are moved out of the list, which is
// discarded afterwards.
core::Result<std::unordered_map<std::string, std::string>> title_map(core::sql::Connection& conn) {
  auto books = library::repo::list_books(conn);
  if (!books) return core::fail(books.error());
  std::unordered_map<std::string, std::string> m;
  for (auto& b : *books) m.emplace(std::move(b.id), std::move(b.title));
  return m;
}

// An unknown id gives nothing rather than an empty title, so the citation's book title stays
// unset.
std::optional<std::string> lookup(const std::unordered_map<std::string, std::string>& m, const std::string& id) {
  auto it = m.find(id);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Shared ending of the two reading tools. Callers query one row more than the limit, and that
// extra row serves only as the sign that more exists: with a limit of 30, 31 rows set truncated
// and 30 are returned. The flag speaks of rows left out, not of text shortened within a row.
Json content_result(ServerState& state, core::sql::Connection& conn, const std::string& book_id,
                    const std::vector<ChunkRow>& rows, int64_t limit, int64_t max_chars) {
  const bool truncated = static_cast<int64_t>(rows.size()) > limit;
  auto titles = title_map(conn);
  if (!titles) return tool_error(titles.error());
  const auto title = lookup(*titles, book_id);
  Json hits = Json::array();
  for (size_t i = 0; i < rows.size() && static_cast<int64_t>(i) < limit; ++i) {
    const ChunkRow& r = rows[i];
    auto [snippet, cut] = text::clamp_chunk_text(r.text, static_cast<size_t>(max_chars));
    // With empty text the citation carries no snippet, while the hit still shows an empty string.
    std::optional<std::string> cited;
    if (!snippet.empty()) cited = snippet;
    const std::string hit_id = state.evidence.put(
        make_book_citation(book_id, title, r.chapter_key, r.chapter_title, r.cfi, r.page, cited, "chunk"));
    hits.push_back(Json{{"bookId", book_id},
                        {"cfi", opt_json(r.cfi)},
                        {"chapterKey", opt_json(r.chapter_key)},
                        {"chapterTitle", opt_json(r.chapter_title)},
                        {"hitId", hit_id},
                        {"page", opt_json(r.page)},
                        {"snippet", snippet},
                        {"source", "chunk"}});
  }
  return Json{{"hits", std::move(hits)}, {"truncated", truncated}};
}

// Describes an index that cannot be searched yet, so ready is false in both forms. Without a
// stored state the model and dimension are null.
Json index_object(const std::optional<vector::VectorIndexStateDto>& st) {
  if (!st) return Json{{"dim", nullptr}, {"embeddingModelId", nullptr}, {"ready", false}};
  return Json{{"dim", st->dim}, {"embeddingModelId", st->embedding_model_id}, {"ready", false}};
}

}  // namespace

Json get_book_page_range_content(ServerState& state, const Json& a) {
  const std::string book_id = args::text_or_empty(a, "bookId");
  if (args::is_blank(book_id)) return tool_error("book_id_required");
  const auto start = args::integer(a, "startPage");
  const auto end = args::integer(a, "endPage");
  // Pages count from 1, and both ends are required.
  if (!start || !end || *start < 1 || *end < 1) return tool_error("page_range_required");
  // The ends may come in either order: 12 to 5 reads pages 5 to 12.
  const int64_t lo = std::min(*start, *end), hi = std::max(*start, *end);
  const int64_t max_items = args::integer_or(a, "maxItems", 30, 1, 80);
  const int64_t max_chars = args::integer_or(a, "maxCharsPerItem", 1600, 200, 20000);
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  // The additional row lets content_result detect truncation without a separate count.
  auto rows = query_chunks_by_page(*conn, book_id, lo, hi, max_items + 1);
  if (!rows) return tool_error(rows.error());
  return content_result(state, *conn, book_id, *rows, max_items, max_chars);
}

// Works like the page range tool but selects by chapter key, and likewise asks for one row beyond
// the limit.
Json get_book_chapter_content(ServerState& state, const Json& a) {
  const std::string book_id = args::text_or_empty(a, "bookId");
  if (args::is_blank(book_id)) return tool_error("book_id_required");
  const std::string chapter = args::text_or_empty(a, "chapterKey");
  // A blank key is refused before the database is opened.
  if (args::is_blank(chapter)) return tool_error("chapter_unavailable");
  const int64_t max_items = args::integer_or(a, "maxPagesOrSections", 24, 1, 60);
  const int64_t max_chars = args::integer_or(a, "maxChars", 2000, 200, 80000);
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  auto rows = query_chunks_by_chapter(*conn, book_id, chapter, max_items + 1);
  if (!rows) return tool_error(rows.error());
  return content_result(state, *conn, book_id, *rows, max_items, max_chars);
}

// Embeds the query and looks for the nearest passages in one book's index. Arguments and
// configuration are checked first, then the stored index state, so the embedding is requested only
// when a search can follow. Each hit is recorded as evidence before it goes into the reply.
Json vector_search_book(ServerState& state, const Json& a) {
  const std::string query = args::text_or_empty(a, "query");
  if (args::is_blank(query)) return tool_error("query_required");
  const std::string book_id = args::text_or_empty(a, "bookId");
  if (args::is_blank(book_id)) return tool_error("book_id_required");
  // The id names the book's index files.
  if (!core::is_safe_file_id(book_id)) return tool_error("invalid_book_id");
  const int64_t k = args::integer_or(a, "k", 12, 1, 20);
  if (!state.context.vector_endpoint) return tool_error("vector_endpoint_not_configured");
  if (state.vectors_dir.empty()) return tool_error("vectors_dir_missing");
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  auto st = vector::repo::get_index_state(*conn, book_id);
  if (!st) return tool_error(st.error());
  // A book with no index, an unfinished one or one without chunks is a normal answer: no hits,
  // plus the index state to explain why. The null test has to come first, as the other two read
  // through the pointer.
  if (!*st || (*st)->status != "ready" || (*st)->chunk_count <= 0)
    return Json{{"hits", Json::array()}, {"index", index_object(*st)}};
  // Vectors from different models cannot be compared, so a mismatch is caught here, before the
  // query is embedded.
  if (!same_embedding_model((*st)->embedding_model_id, state.context.vector_endpoint))
    return tool_error("vector_dim_mismatch");
  auto emb = embed_query(state.context.vector_endpoint, query, thought_embed_policy());
  if (!emb) return tool_error(emb.error());
  // The query's dimension is known only once its vector has arrived, hence this second check. A
  // stored dimension of 0 or less counts as unknown and skips it, which also keeps a negative
  // number out of the unsigned cast.
  if ((*st)->dim > 0 && static_cast<uint32_t>((*st)->dim) != emb->dim) return tool_error("vector_dim_mismatch");
  auto hits = vector::repo::query_book(*conn, state.vectors_dir, book_id, emb->vector, static_cast<uint64_t>(k),
                                       std::nullopt);
  if (!hits) return tool_error(hits.error());
  auto titles = title_map(*conn);
  if (!titles) return tool_error(titles.error());
  Json out = Json::array();
  for (const auto& h : *hits) {
    // The title is looked up by the hit's own book id, not by the argument.
    const auto title = lookup(*titles, h.book_id);
    // A blank snippet is left out of the citation; the hit itself is still returned.
    std::optional<std::string> cited;
    if (!args::is_blank(h.snippet)) cited = h.snippet;
    const std::string hit_id = state.evidence.put(
        make_book_citation(h.book_id, title, h.chapter_key, h.chapter_title, h.cfi, h.page, cited, "vector"));
    out.push_back(vector_hit_json(h, hit_id, &title));
  }
  // The reply names the query vector's dimension and the index's model next to the hits.
  return vector_search_reply(std::move(out), emb->dim, (*st)->embedding_model_id);
}

}  // namespace mcp::thought
