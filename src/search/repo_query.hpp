#pragma once
// Lexical (full-text) queries over one book or the whole library, ranked by
// bm25 with marked snippets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "search/models.hpp"
#include "search/rowid_range.hpp"

namespace search::repo {

// Limits of the two search commands: the default when none is given, and
// the clamp range otherwise.
int64_t book_query_limit(const std::optional<int64_t>& limit);
int64_t global_query_limit(const std::optional<int64_t>& limit);

// Up to `limit` hits of a book that is not deleted, best (lowest bm25) first.
core::Result<std::vector<SearchHitDto>> lexical_query_book(core::sql::Connection& conn, const std::string& book_id,
                                                           std::string_view query, int64_t limit);

// The same hits found by filtering every match of the library by book id;
// the path for books whose index records no rowid range.
core::Result<std::vector<SearchHitDto>> lexical_query_book_by_id(core::sql::Connection& conn,
                                                                 const std::string& book_id, std::string_view query,
                                                                 int64_t limit);

// Up to `limit` hits over every book that is not deleted.
core::Result<std::vector<SearchHitDto>> lexical_query_global(core::sql::Connection& conn, std::string_view query,
                                                             int64_t limit);

// Runs one hit query: binds the MATCH text, the book id when given, the
// limit, and the rowid range when given, in that order.
core::Result<std::vector<SearchHitDto>> run_hit_query(core::sql::Connection& conn, std::string_view sql,
                                                      const std::string& match,
                                                      const std::optional<std::string>& book_id, int64_t limit,
                                                      const std::optional<RowidRange>& range = std::nullopt);

// One result row of a hit query as a hit; the snippet shows the chunk's own
// text, never the segmenter's word list (see snippet.hpp).
core::Result<SearchHitDto> hit_from_row(const core::sql::Statement& row);

}  // namespace search::repo
