#include "search/repo_query.hpp"

#include <algorithm>

#include "core/sql_column.hpp"
#include "search/match_query.hpp"
#include "search/ranking.hpp"
#include "search/snippet.hpp"

namespace search::repo {

namespace {

constexpr std::string_view kBookQuerySql =
    "SELECT b.id, b.title, b.author, search_chunks_fts.format, search_chunks_fts.chapter_key, "
    "search_chunks_fts.chapter_title, search_chunks_fts.cfi, search_chunks_fts.page, "
    "snippet(search_chunks_fts, 6, '<mark>', '</mark>', '\xE2\x80\xA6', 10) AS snippet, "
    "zinth_bm25(search_chunks_fts) AS rank, search_chunks_fts.text "
    "FROM search_chunks_fts JOIN books b ON b.id = search_chunks_fts.book_id "
    "WHERE b.deleted_at IS NULL AND search_chunks_fts.book_id = ?2 AND search_chunks_fts MATCH ?1 "
    "ORDER BY rank LIMIT ?3";

// The same hits within the book's run of rowids, which the full-text engine
// walks directly instead of matching over every book. The engine also does
// the ordering (its rank column, set to the same bm25 with no weights), so
// the snippet is made only for the rows returned, not for every match.
// zinth_bm25 is the engine's bm25 with document counts kept between queries
// (search/ranking.hpp).
constexpr std::string_view kBookRangeQuerySql =
    "SELECT b.id, b.title, b.author, search_chunks_fts.format, search_chunks_fts.chapter_key, "
    "search_chunks_fts.chapter_title, search_chunks_fts.cfi, search_chunks_fts.page, "
    "snippet(search_chunks_fts, 6, '<mark>', '</mark>', '\xE2\x80\xA6', 10) AS snippet, "
    "search_chunks_fts.rank AS rank, search_chunks_fts.text "
    "FROM search_chunks_fts JOIN books b ON b.id = search_chunks_fts.book_id "
    "WHERE b.deleted_at IS NULL AND search_chunks_fts.book_id = ?2 AND search_chunks_fts MATCH ?1 "
    "AND search_chunks_fts.rank MATCH 'zinth_bm25()' AND search_chunks_fts.rowid BETWEEN ?4 AND ?5 "
    "ORDER BY search_chunks_fts.rank LIMIT ?3";

// Ordered by the engine's rank column like the book range query: a common
// word matches nearly every chunk of the library, and sorting outside the
// engine would make a snippet for each of them before keeping the best few.
// Rows of deleted or unknown books are dropped by the join before the limit.
constexpr std::string_view kGlobalQuerySql =
    "SELECT b.id, b.title, b.author, search_chunks_fts.format, search_chunks_fts.chapter_key, "
    "search_chunks_fts.chapter_title, search_chunks_fts.cfi, search_chunks_fts.page, "
    "snippet(search_chunks_fts, 6, '<mark>', '</mark>', '\xE2\x80\xA6', 10) AS snippet, "
    "search_chunks_fts.rank AS rank, search_chunks_fts.text "
    "FROM search_chunks_fts JOIN books b ON b.id = search_chunks_fts.book_id "
    "WHERE b.deleted_at IS NULL AND search_chunks_fts MATCH ?1 AND search_chunks_fts.rank MATCH 'zinth_bm25()' "
    "ORDER BY search_chunks_fts.rank LIMIT ?2";

// The query with M; on a malformed-MATCH error, once more with every word
// of M quoted.
core::Result<std::vector<SearchHitDto>> query_with_retry(core::sql::Connection& conn, std::string_view sql,
                                                         std::string_view query,
                                                         const std::optional<std::string>& book_id, int64_t limit,
                                                         const std::optional<RowidRange>& range = std::nullopt) {
  auto match = build_match_query(query);
  if (!match) return core::fail(std::move(match).error());
  auto hits = run_hit_query(conn, sql, *match, book_id, limit, range);
  if (hits || !is_match_syntax_error(hits.error())) return hits;
  return run_hit_query(conn, sql, build_quoted_match_query(*match), book_id, limit, range);
}

}  // namespace

int64_t book_query_limit(const std::optional<int64_t>& limit) {
  return limit ? std::clamp<int64_t>(*limit, 1, 300) : 50;
}

int64_t global_query_limit(const std::optional<int64_t>& limit) {
  return limit ? std::clamp<int64_t>(*limit, 1, 200) : 30;
}

core::Result<std::vector<SearchHitDto>> lexical_query_book(core::sql::Connection& conn, const std::string& book_id,
                                                           std::string_view query, int64_t limit) {
  auto range = book_rowid_range(conn, book_id);
  if (!range) return core::fail(std::move(range).error());
  if (*range) return query_with_retry(conn, kBookRangeQuerySql, query, book_id, limit, *range);
  return lexical_query_book_by_id(conn, book_id, query, limit);
}

core::Result<std::vector<SearchHitDto>> lexical_query_book_by_id(core::sql::Connection& conn,
                                                                 const std::string& book_id, std::string_view query,
                                                                 int64_t limit) {
  return query_with_retry(conn, kBookQuerySql, query, book_id, limit);
}

core::Result<std::vector<SearchHitDto>> lexical_query_global(core::sql::Connection& conn, std::string_view query,
                                                             int64_t limit) {
  return query_with_retry(conn, kGlobalQuerySql, query, std::nullopt, limit);
}

core::Result<std::vector<SearchHitDto>> run_hit_query(core::sql::Connection& conn, std::string_view sql,
                                                      const std::string& match,
                                                      const std::optional<std::string>& book_id, int64_t limit,
                                                      const std::optional<RowidRange>& range) {
  if (auto r = prepare_ranking(conn, match); !r) return core::fail(r.error());
  auto st = conn.prepare(sql);
  if (!st) return core::fail(std::move(st).error());
  int idx = 1;
  st->bind(idx++, match);
  if (book_id) st->bind(idx++, *book_id);
  st->bind(idx++, limit);
  if (range) {
    st->bind(idx, range->first);
    st->bind(idx + 1, range->last);
  }
  return core::sql::collect<SearchHitDto>(*st, hit_from_row);
}

core::Result<SearchHitDto> hit_from_row(const core::sql::Statement& row) {
  const core::sql_column::Reader c(row);
  SearchHitDto h;
  std::string snippet;
  std::string stored;
  if (auto r = c.text(0, h.book_id); !r) return core::fail(r.error());
  if (auto r = c.text(1, h.book_title); !r) return core::fail(r.error());
  if (auto r = c.opt_text(2, h.book_author); !r) return core::fail(r.error());
  if (auto r = c.text(3, h.format); !r) return core::fail(r.error());
  if (auto r = c.opt_text(4, h.chapter_key); !r) return core::fail(r.error());
  if (auto r = c.opt_text(5, h.chapter_title); !r) return core::fail(r.error());
  if (auto r = c.opt_text(6, h.cfi); !r) return core::fail(r.error());
  if (auto r = c.opt_i64(7, h.page); !r) return core::fail(r.error());
  if (auto r = c.text(8, snippet); !r) return core::fail(r.error());
  if (auto r = c.f64(9, h.rank); !r) return core::fail(r.error());
  if (auto r = c.text(10, stored); !r) return core::fail(r.error());
  h.snippet = book_snippet(stored, snippet);
  return h;
}

}  // namespace search::repo
