/*
 * Stores one milestone event and leaves both the day and the check for duplicates to SQLite.
 */
#include "milestones/repo.hpp"

namespace milestones::repo {

core::Status insert_event(core::sql::Connection& conn, const std::string& id, const std::string& kind,
                          int64_t occurred_at, const std::string& dedupe_key, const std::string& meta_json) {
  // ?3 is used twice, as the timestamp and, divided down to seconds, as the source of `day`, so
  // five bindings fill six columns.
  auto stmt = conn.prepare(
      "INSERT OR IGNORE INTO milestone_events (\n"
      "id, kind, occurred_at, day, dedupe_key, meta_json\n"
      ") VALUES (\n"
      "?1, ?2, ?3, date(?3 / 1000, 'unixepoch', 'localtime'), ?4, ?5\n"
      ")");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, id).bind(2, kind).bind(3, occurred_at).bind(4, dedupe_key).bind(5, meta_json);
  return stmt->run();
}

}  // namespace milestones::repo
