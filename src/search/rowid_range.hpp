#pragma once
// The run of full-text rowids that holds one book's chunk rows. A replace
// inserts a book's rows in one transaction, so they get consecutive rowids;
// the state row records the first and the last. Queries and deletes of one
// book then touch only that run instead of every row of the library.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace search::repo {

struct RowidRange {
  int64_t first = 1;
  int64_t last = 0;  // first - 1 for a book without chunks
};

// The recorded range of the book when it still describes its rows: as many
// rowids as the state row counts chunks, and the rows at both ends belong
// to the book. None when the book has no state row, no recorded range (an
// index written before ranges were recorded) or a range that an older
// program left stale; callers then fall back to filtering by book id.
core::Result<std::optional<RowidRange>> book_rowid_range(core::sql::Connection& conn, const std::string& book_id);

// Deletes every chunk row of the book, within the recorded range when it
// holds, else by scanning for the book id.
core::Status delete_book_chunks(core::sql::Connection& conn, const std::string& book_id);

}  // namespace search::repo
