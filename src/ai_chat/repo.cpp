/*
 * Runs the SQL for chat sessions and their turns on a connection the caller passes in. Reads bind
 * by explicit number and map rows by column position; writes go through one helper that binds its
 * arguments in order. Times arrive as arguments, so the caller decides what "now" is. Saving a
 * turn moves its session's update time, while touching a session moves only the last-opened time,
 * by which lists are ordered.
 */
#include "ai_chat/repo.hpp"

#include "core/sql_column.hpp"
#include "core/text.hpp"

namespace ai_chat::repo {

namespace col = core::sql_column;

namespace {

// The column order is a contract with session_row_to_record, which reads by index. A NULL in ?4
// makes the book test true for each row, so one statement serves lists with and without a book.
constexpr const char* kListFiltered = R"SQL(
SELECT id, kind, engine, title, summary, last_compacted_turn_id, created_at, updated_at, last_opened_at, book_id
FROM ai_chat_sessions
WHERE kind = ?1 AND LOWER(title) LIKE LOWER(?2) AND (?4 IS NULL OR book_id = ?4)
ORDER BY last_opened_at DESC
LIMIT ?3
)SQL";

// Without the title test the numbers shift: the limit is ?2 here but ?3 above, and the book is ?3
// here but ?4 above.
constexpr const char* kListAll = R"SQL(
SELECT id, kind, engine, title, summary, last_compacted_turn_id, created_at, updated_at, last_opened_at, book_id
FROM ai_chat_sessions
WHERE kind = ?1 AND (?3 IS NULL OR book_id = ?3)
ORDER BY last_opened_at DESC
LIMIT ?2
)SQL";

constexpr const char* kGetSession = R"SQL(
SELECT id, kind, engine, title, summary, last_compacted_turn_id, created_at, updated_at, last_opened_at, book_id
FROM ai_chat_sessions
WHERE id = ?1
)SQL";

// Turns with an equal created_at have no fixed order among themselves.
constexpr const char* kListTurns = R"SQL(
SELECT id, session_id, created_at, payload_json
FROM ai_chat_turns
WHERE session_id = ?1
ORDER BY created_at ASC
)SQL";

// ?5 fills all three timestamps from one bound value, so a new session starts with them equal.
constexpr const char* kInsertSession =
    "INSERT INTO ai_chat_sessions (id, kind, engine, title, summary, last_compacted_turn_id, created_at, "
    "updated_at, last_opened_at, book_id)\nVALUES (?1, ?2, ?3, ?4, '', NULL, ?5, ?5, ?5, ?6)";

// Saving a known turn id again overwrites its row instead of failing, so a repeated save leaves
// one row. The session id is replaced too, which can move a turn to another session.
constexpr const char* kUpsertTurn = R"SQL(
INSERT INTO ai_chat_turns (id, session_id, created_at, payload_json)
VALUES (?1, ?2, ?3, ?4)
ON CONFLICT(id) DO UPDATE SET
  session_id = excluded.session_id,
  created_at = excluded.created_at,
  payload_json = excluded.payload_json
)SQL";

constexpr const char* kTouchUpdated = "UPDATE ai_chat_sessions SET updated_at = ?2 WHERE id = ?1";

// Binds the arguments to ?1, ?2 and so on: the comma fold runs left to right, so idx counts up
// with them. Callers must list values by parameter number, whatever the order of their own
// signature. An UPDATE or DELETE that matches no row is not an error in SQL.
core::Status run_one(core::sql::Connection& conn, const char* sql, auto&&... binds) {
  auto st = conn.prepare(sql);
  if (!st) return core::fail(st.error());
  int idx = 1;
  (st->bind(idx++, binds), ...);
  return st->run();
}

// The indexes follow the column order of kListTurns. The payload is handed on as stored text,
// without being parsed.
core::Result<DbAiChatTurnRecord> read_turn(const core::sql::Statement& row) {
  DbAiChatTurnRecord t;
  const col::Reader c(row);
  if (auto r = c.text(0, t.id); !r) return core::fail(r.error());
  if (auto r = c.text(1, t.session_id); !r) return core::fail(r.error());
  if (auto r = c.i64(2, t.created_at); !r) return core::fail(r.error());
  if (auto r = c.text(3, t.payload_json); !r) return core::fail(r.error());
  return t;
}

}  // namespace

// Applied before the limit reaches SQL, because SQLite takes a negative LIMIT as no limit at all:
// -1 becomes 1, 50 stays 50, 500 becomes 200.
int64_t clamp_list_limit(int64_t limit) {
  if (limit < 2) return 1;
  if (limit > 200) return 200;
  return limit;
}

// book_id is read from column 9, after the timestamps, although the record declares it fourth.
// Only it and last_compacted_turn_id may be absent; the first column that fails to read ends the
// mapping with its error.
core::Result<DbAiChatSessionRecord> session_row_to_record(const core::sql::Statement& row) {
  DbAiChatSessionRecord r;
  const col::Reader c(row);
  if (auto rs = c.text(0, r.id); !rs) return core::fail(rs.error());
  if (auto rs = c.text(1, r.kind); !rs) return core::fail(rs.error());
  if (auto rs = c.text(2, r.engine); !rs) return core::fail(rs.error());
  if (auto rs = c.text(3, r.title); !rs) return core::fail(rs.error());
  if (auto rs = c.text(4, r.summary); !rs) return core::fail(rs.error());
  if (auto rs = c.opt_text(5, r.last_compacted_turn_id); !rs) return core::fail(rs.error());
  if (auto rs = c.i64(6, r.created_at); !rs) return core::fail(rs.error());
  if (auto rs = c.i64(7, r.updated_at); !rs) return core::fail(rs.error());
  if (auto rs = c.i64(8, r.last_opened_at); !rs) return core::fail(rs.error());
  if (auto rs = c.opt_text(9, r.book_id); !rs) return core::fail(rs.error());
  return r;
}

core::Result<std::vector<DbAiChatSessionRecord>> list_sessions(core::sql::Connection& conn, std::string_view kind,
                                                               const std::optional<std::string>& query,
                                                               int64_t limit,
                                                               const std::optional<std::string>& book_id) {
  const int64_t clamped = clamp_list_limit(limit);
  auto st = conn.prepare(query ? kListFiltered : kListAll);
  if (!st) return core::fail(st.error());
  st->bind(1, kind);
  if (query) {
    // A query of "  Rust " becomes "%Rust%". One made only of white space becomes "%%", which
    // matches any title, so it filters nothing.
    st->bind(2, "%" + std::string(core::text::trim_white_space(*query)) + "%").bind(3, clamped).bind(4, book_id);
  } else {
    st->bind(2, clamped).bind(3, book_id);
  }
  return core::sql::collect<DbAiChatSessionRecord>(*st, session_row_to_record);
}

core::Result<std::vector<DbAiChatTurnRecord>> list_turns(core::sql::Connection& conn, std::string_view session_id) {
  auto st = conn.prepare(kListTurns);
  if (!st) return core::fail(st.error());
  st->bind(1, session_id);
  return core::sql::collect<DbAiChatTurnRecord>(*st, read_turn);
}

// The optional keeps an id without a row apart from a statement that failed.
core::Result<std::optional<DbAiChatSessionRecord>> get_session(core::sql::Connection& conn,
                                                               std::string_view session_id) {
  auto st = conn.prepare(kGetSession);
  if (!st) return core::fail(st.error());
  st->bind(1, session_id);
  return core::sql::query_one<DbAiChatSessionRecord>(*st, session_row_to_record);
}

core::Result<DbAiChatSessionRecord> create_session(core::sql::Connection& conn, const std::string& id,
                                                   const std::string& kind, const std::string& engine,
                                                   const std::string& title, int64_t now,
                                                   const std::optional<std::string>& book_id) {
  if (auto r = run_one(conn, kInsertSession, id, kind, engine, title, now, book_id); !r) return core::fail(r.error());
  // Built from the inputs, not read back, so it must mirror kInsertSession: empty summary, no
  // compacted turn, three equal times. Members are filled by position in the record's order, where
  // book_id comes before title.
  return DbAiChatSessionRecord{id, kind, engine, book_id, title, "", std::nullopt, now, now, now};
}

core::Status upsert_turn(core::sql::Connection& conn, std::string_view session_id, std::string_view turn_id,
                         int64_t created_at, std::string_view payload_json, int64_t now) {
  auto tx = core::sql::Transaction::begin(conn, core::sql::Transaction::Mode::Deferred);
  if (!tx) return core::fail(tx.error());
  // turn_id goes first because it is ?1 in kUpsertTurn, the reverse of this function's own
  // parameters.
  if (auto r = run_one(conn, kUpsertTurn, turn_id, session_id, created_at, payload_json); !r)
    return core::fail(r.error());
  // Uses now and not created_at, so rewriting an old turn still marks the session as just changed.
  // The commit below is reached only when both statements succeeded.
  if (auto r = run_one(conn, kTouchUpdated, session_id, now); !r) return core::fail(r.error());
  return tx->commit();
}

// Leaves updated_at alone: opening a session moves it up the list without marking its content as
// changed.
core::Status touch_session(core::sql::Connection& conn, std::string_view session_id, int64_t now) {
  return run_one(conn, "UPDATE ai_chat_sessions SET last_opened_at = ?2 WHERE id = ?1", session_id, now);
}

core::Status set_session_title(core::sql::Connection& conn, std::string_view session_id, std::string_view title,
                               int64_t now) {
  return run_one(conn, "UPDATE ai_chat_sessions SET title = ?2, updated_at = ?3 WHERE id = ?1", session_id, title,
                 now);
}

core::Status set_session_engine(core::sql::Connection& conn, std::string_view session_id, std::string_view engine,
                                int64_t now) {
  return run_one(conn, "UPDATE ai_chat_sessions SET engine = ?2, updated_at = ?3 WHERE id = ?1", session_id, engine,
                 now);
}

core::Status set_session_summary(core::sql::Connection& conn, std::string_view session_id, std::string_view summary,
                                 const std::optional<std::string>& last_compacted_turn_id, int64_t now) {
  // Summary and turn id are set in one statement, so the stored pair comes from a single call; the
  // turn id is replaced even when the caller gives none.
  return run_one(conn,
                 "\nUPDATE ai_chat_sessions\nSET summary = ?2, last_compacted_turn_id = ?3, updated_at = ?4\n"
                 "WHERE id = ?1\n",
                 session_id, summary, last_compacted_turn_id, now);
}

core::Status delete_session(core::sql::Connection& conn, std::string_view session_id) {
  return run_one(conn, "DELETE FROM ai_chat_sessions WHERE id = ?1", session_id);
}

// Matches on kind alone, so sessions go whatever book they were started in.
core::Status clear_sessions(core::sql::Connection& conn, std::string_view kind) {
  return run_one(conn, "DELETE FROM ai_chat_sessions WHERE kind = ?1", kind);
}

}  // namespace ai_chat::repo
