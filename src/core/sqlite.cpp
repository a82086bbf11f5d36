/*
 * Wraps SQLite handles in move-only owners and turns result codes into error texts. A Connection
 * prepares Statements; a Statement is bound, stepped, read column by column, and reset before it
 * is bound again. The bind calls do not report a failure themselves: the first failing code waits
 * in bind_rc_ until step() answers it. A Transaction borrows its Connection by pointer, so that
 * Connection must be neither moved nor destroyed while the Transaction lives.
 */
#include "core/sqlite.hpp"

#include <utility>

namespace core::sql {

namespace {
// The connection's message says more than the generic text but belongs to its latest failed call,
// so it is used only when the codes agree. Connection::open turns on extended codes, which makes
// the two comparable: a UNIQUE violation is 2067 on both sides, not 19 on one.
std::string message_of(sqlite3* db, int rc) {
  if (db != nullptr) {
    const char* m = sqlite3_errmsg(db);
    if (m != nullptr && sqlite3_extended_errcode(db) == rc) return m;
  }
  return sqlite3_errstr(rc);
}
}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), bind_rc_(o.bind_rc_) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // Finalized before the pointer is overwritten, or the old statement would leak; the self-move
    // test keeps this from destroying the statement that is to be kept.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
    bind_rc_ = o.bind_rc_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int idx, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, idx);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}
Statement& Statement::bind(int idx, int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, idx, v);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}
Statement& Statement::bind(int idx, double v) {
  int rc = sqlite3_bind_double(stmt_, idx, v);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}
Statement& Statement::bind(int idx, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the viewed text may be gone
  // before step().
  int rc = sqlite3_bind_text64(stmt_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}
Statement& Statement::bind_blob(int idx, const void* data, size_t size) {
  int rc = sqlite3_bind_blob64(stmt_, idx, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Result<bool> Statement::step() {
  // A failed bind stops every execution here until clear_bindings() sets the code back; reset()
  // alone leaves it.
  if (bind_rc_ != SQLITE_OK) return fail(message_of(db_, bind_rc_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Taken before the reset, so that the text is the one of the failed step.
  std::string msg = message_of(db_, rc);
  sqlite3_reset(stmt_);
  return fail(msg);
}

Status Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
  bind_rc_ = SQLITE_OK;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::get_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::get_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::get_text(int col) const {
  // The text call comes first because it may convert the value, and the byte count must be that of
  // the converted text. The count sets the length, so NUL bytes inside the text are kept.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::string> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}
std::optional<int64_t> Statement::get_opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_int64(col);
}
std::optional<double> Statement::get_opt_double(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_double(col);
}

std::vector<unsigned char> Statement::get_blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  // SQLite gives a null pointer for a blob of length zero as well as for NULL; both end as an
  // empty vector.
  if (p == nullptr || n <= 0) return {};
  auto b = static_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(b, b + n);
}

// ---- Connection ----

Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // sqlite3_close_v2 puts off the release while statements are unfinalized, so a Statement that
  // outlives its Connection can still be finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A failed open can still leave a handle, which has to be closed; its message has been copied
    // by then.
    if (db != nullptr) sqlite3_close_v2(db);
    return fail(msg + ": " + path.string());
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return fail(msg);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // The length is passed, so the text needs no terminator. Only the first statement in it is
  // compiled, as the null last argument drops the rest.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = message_of(db_, rc);
    if (s != nullptr) sqlite3_finalize(s);
    return fail(msg);
  }
  return Statement(s, db_);
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
  const char* sql = mode == Mode::Immediate   ? "BEGIN IMMEDIATE"
                    : mode == Mode::Exclusive ? "BEGIN EXCLUSIVE"
                                              : "BEGIN DEFERRED";
  if (auto r = conn.exec(sql); !r) return fail(r.error());
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}

Transaction::~Transaction() {
  // conn_ is null after a successful commit or a move, so neither is rolled back. The result is
  // dropped because a destructor cannot answer it.
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  if (conn_ == nullptr) return fail("transaction already finished");
  auto r = conn_->exec("COMMIT");
  if (!r) return r;  // the destructor rolls back
  conn_ = nullptr;
  return {};
}

}  // namespace core::sql
