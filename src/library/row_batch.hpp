#pragma once
// The book rows of an import, written in batches: one transaction holds the
// rows of several books, each row in its own savepoint, so that a row that
// fails leaves the others of its batch in place, and a library of small
// books costs one commit per batch instead of one per book.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "library/models.hpp"

namespace library::commands {

class BookRowBatch {
 public:
  struct Limits {
    size_t max_rows = 64;
    // The write lock is held while a batch is open; other writers wait.
    std::chrono::milliseconds max_age{200};
  };

  explicit BookRowBatch(core::sql::Connection& conn) : BookRowBatch(conn, Limits{}) {}
  BookRowBatch(core::sql::Connection& conn, Limits limits) : conn_(conn), limits_(limits) {}
  BookRowBatch(const BookRowBatch&) = delete;
  BookRowBatch& operator=(const BookRowBatch&) = delete;
  // Rolls back what was not committed.
  ~BookRowBatch() = default;

  // Writes the row (library::repo::upsert_book) into the open batch, opening
  // one when none is. Answers none when the row is written, the database's
  // error text when only this row failed (the batch goes on), or an error
  // when the batch itself could not be kept.
  core::Result<std::optional<std::string>> write(const models::DbBookRecord& row);

  // Commits the open batch when it holds `max_rows` rows or is `max_age` old.
  core::Status commit_if_due();
  // Commits the open batch, if any.
  core::Status commit();
  // Whether a batch is open: its rows are not committed yet.
  bool uncommitted() const { return tx_.has_value(); }

 private:
  core::Status open();
  core::Result<std::optional<std::string>> write_in_savepoint(const models::DbBookRecord& row);
  // The engine rolled the whole transaction back (a full disk, an I/O
  // error): writes the batch's earlier rows again in a new one.
  core::Status rewrite_pending();

  core::sql::Connection& conn_;
  Limits limits_;
  std::optional<core::sql::Transaction> tx_;
  std::chrono::steady_clock::time_point opened_at_;
  std::vector<models::DbBookRecord> pending_;
};

}  // namespace library::commands
