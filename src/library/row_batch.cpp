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
  if (auto r = conn_.exec("SAVEPOINT book_row"); !r) return core::fail(r.error());
  auto written = repo::upsert_book(conn_, row);
  if (written) {
    if (auto r = conn_.exec("RELEASE book_row"); !r) return core::fail(r.error());
    return std::optional<std::string>{};
  }
  if (!in_transaction(conn_)) return std::optional<std::string>(written.error());
  if (auto r = conn_.exec("ROLLBACK TO book_row"); !r) return core::fail(r.error());
  if (auto r = conn_.exec("RELEASE book_row"); !r) return core::fail(r.error());
  return std::optional<std::string>(written.error());
}

core::Status BookRowBatch::rewrite_pending() {
  tx_.reset();
  if (auto r = open(); !r) return core::fail(r.error());
  for (const auto& row : pending_) {
    auto again = write_in_savepoint(row);
    if (!again) return core::fail(std::move(again).error());
    if (*again) return core::fail(std::move(**again));
  }
  return {};
}

core::Result<std::optional<std::string>> BookRowBatch::write(const models::DbBookRecord& row) {
  if (!tx_) {
    if (auto r = open(); !r) return core::fail(r.error());
  }
  // Another statement on the connection (a duplicate's repair) may have
  // ended the transaction through an error of the engine.
  if (!in_transaction(conn_)) {
    if (auto r = rewrite_pending(); !r) return core::fail(r.error());
  }
  auto written = write_in_savepoint(row);
  if (!written) return written;
  if (!*written) {
    pending_.push_back(row);
    return written;
  }
  // Only this row failed, unless the engine gave up the whole transaction.
  if (!in_transaction(conn_)) {
    if (auto r = rewrite_pending(); !r) return core::fail(r.error());
  }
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
    if (auto r = rewrite_pending(); !r) return core::fail(r.error());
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
