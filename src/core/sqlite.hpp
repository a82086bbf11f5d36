#pragma once
// Thin RAII binding over SQLite: connections, prepared statements with
// numbered parameters, row access and a transaction guard.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace core::sql {

class Connection;

// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int idx, std::nullptr_t);
  Statement& bind(int idx, int64_t v);
  Statement& bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
  Statement& bind(int idx, double v);
  Statement& bind(int idx, std::string_view v);
  Statement& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Statement& bind_blob(int idx, const void* data, size_t size);
  template <class T>
  Statement& bind(int idx, const std::optional<T>& v) {
    if (v) return bind(idx, *v);
    return bind(idx, nullptr);
  }

  // Advances: true when a row is available, false when done.
  Result<bool> step();
  // Runs to completion, ignoring any rows.
  Status run();
  // Resets for another execution; bindings are kept unless cleared.
  void reset();
  void clear_bindings();

  int column_count() const;
  bool is_null(int col) const;
  int64_t get_int64(int col) const;
  double get_double(int col) const;
  std::string get_text(int col) const;
  std::optional<std::string> get_opt_text(int col) const;
  std::optional<int64_t> get_opt_int64(int col) const;
  std::optional<double> get_opt_double(int col) const;
  std::vector<unsigned char> get_blob(int col) const;
  int column_type(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  int bind_rc_ = SQLITE_OK;
};

class Connection {
 public:
  // Open flags of every connection of the system: read-write, create,
  // URI names, no per-connection mutex.
  static constexpr int kDefaultFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Failure text: SQLite's message, ": " and the path.
  static Result<Connection> open(const std::filesystem::path& path, int flags = kDefaultFlags);

  // Runs one or more statements without parameters; rows are ignored.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // The message of the last failing call on this connection.
  std::string last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate, Exclusive };
  static Result<Transaction> begin(Connection& conn, Mode mode = Mode::Deferred);
  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  Connection* conn_ = nullptr;
};

// Reading rows. A row function reads the statement's current row into a
// Result<T> (through core::sql_column's typed reads); the first failing step
// or row read ends the walk with its error, unchanged.

// Every row, in order.
template <class T, class RowFn>
Result<std::vector<T>> collect(Statement& st, RowFn&& read) {
  std::vector<T> rows;
  while (true) {
    auto has = st.step();
    if (!has) return fail(std::move(has).error());
    if (!*has) return rows;
    auto row = read(std::as_const(st));
    if (!row) return fail(std::move(row).error());
    rows.push_back(std::move(*row));
  }
}

// The first row, or none when the query answers no row. Later rows are not
// stepped to.
template <class T, class RowFn>
Result<std::optional<T>> query_one(Statement& st, RowFn&& read) {
  auto has = st.step();
  if (!has) return fail(std::move(has).error());
  if (!*has) return std::optional<T>{};
  auto row = read(std::as_const(st));
  if (!row) return fail(std::move(row).error());
  return std::optional<T>(std::move(*row));
}

// Every row handed to `visit` (→ Status) as it is stepped to, for a walk
// that must not hold all of its rows at once.
template <class VisitFn>
Status for_each_row(Statement& st, VisitFn&& visit) {
  while (true) {
    auto has = st.step();
    if (!has) return fail(std::move(has).error());
    if (!*has) return {};
    if (auto r = visit(std::as_const(st)); !r) return fail(std::move(r).error());
  }
}

}  // namespace core::sql
