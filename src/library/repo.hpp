#pragma once
// Book rows: list, get, existence test and insert-or-revive. Plain functions
// over a caller's connection; errors are the database's texts.
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include <functional>

#include "library/models.hpp"

namespace library::repo {

using core::sql::Connection;

// Every live book, newest import first.
core::Result<std::vector<models::DbBookRecord>> list_books(Connection& conn);
// The same rows in the same order, each handed to `visit` as it is read; a
// failure of `visit` stops the walk and is answered.
core::Status for_each_book(Connection& conn, const std::function<core::Status(models::DbBookRecord&&)>& visit);
// Live books in library recency order (last opened, else last changed,
// newest first; then newest import first): `offset` books skipped, at most
// `limit` kept (none: all).
core::Result<std::vector<models::DbBookRecord>> list_books_by_recency(Connection& conn,
                                                                     std::optional<int64_t> limit = std::nullopt,
                                                                     int64_t offset = 0);
// The number of live books.
core::Result<int64_t> count_books(Connection& conn);
// The live book with this id, if any.
core::Result<std::optional<models::DbBookRecord>> get_book(Connection& conn, const std::string& id);
core::Result<bool> book_exists(Connection& conn, const std::string& id);
// Inserts the row, or refreshes the file-derived columns of an existing row
// with this id and revives it; progress, times and index state are kept.
core::Status upsert_book(Connection& conn, const models::DbBookRecord& book);

}  // namespace library::repo
