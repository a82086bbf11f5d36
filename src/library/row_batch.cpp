#include "library/row_batch.hpp"

#include "library/repo.hpp"

namespace library::commands {

namespace {

bool in_transaction(core::sql::Connection& conn) { return sqlite3_get_autocommit(conn.raw()) == 0; }

}  // namespace

core::Status BookRowBatch::open() {
  auto tx = core::sql::Transaction::begin(conn_, core::sql::Transaction::Mode::Immediate);
  if (!tx) return core::fail(std::move(tx).error());
  tx_.emplace(std::move(*tx));
  opened_at_ = std::chrono::steady_clock::now();
  return {};
}

core::Result<std::optional<std::string>> BookRowBatch::write_in_savepoint(const models::DbBookRecord& row) {
  ZINTH_TRY(conn_.exec("SAVEPOINT book_row"));
  auto written = repo::upsert_book(conn_, row);
  if (written) {
    ZINTH_TRY(conn_.exec("RELEASE book_row"));
    return std::optional<std::string>{};
  }
  if (!in_transaction(conn_)) return std::optional<std::string>(written.error());
  ZINTH_TRY(conn_.exec("ROLLBACK TO book_row"));
  ZINTH_TRY(conn_.exec("RELEASE book_row"));
  return std::optional<std::string>(written.error());
}

core::Status BookRowBatch::rewrite_pending() {
  tx_.reset();
  ZINTH_TRY(open());
  for (const auto& row : pending_) {
    auto again = write_in_savepoint(row);
    if (!again) return core::fail(std::move(again).error());
    if (*again) return core::fail(std::move(**again));
  }
  return {};
}

core::Result<std::optional<std::string>> BookRowBatch::write(const models::DbBookRecord& row) {
  if (!tx_) ZINTH_TRY(open());
  // Another statement on the connection (a duplicate's repair) may have
  // ended the transaction through an error of the engine.
  if (!in_transaction(conn_)) ZINTH_TRY(rewrite_pending());
  auto written = write_in_savepoint(row);
  if (!written) return written;
  if (!*written) {
    pending_.push_back(row);
    return written;
  }
  // Only this row failed, unless the engine gave up the whole transaction.
  if (!in_transaction(conn_)) ZINTH_TRY(rewrite_pending());
  return written;
}

core::Status BookRowBatch::commit_if_due() {
  if (!tx_) return {};
  if (pending_.size() < limits_.max_rows && std::chrono::steady_clock::now() - opened_at_ < limits_.max_age) return {};
  return commit();
}

core::Status BookRowBatch::commit() {
  if (!tx_) return {};
  auto committed = tx_->commit();
  if (!committed) {
    // A commit that failed leaves nothing written: one more try with the
    // same rows, then the error.
    ZINTH_TRY(rewrite_pending());
    committed = tx_->commit();
    if (!committed) {
      tx_.reset();
      return committed;
    }
  }
  tx_.reset();
  pending_.clear();
  return {};
}

}  // namespace library::commands
