/*
 * Keeps settings as JSON text in the `app_kv` table, one row per key. Each of get, set and remove
 * opens its own connection and runs one statement, and the first failure ends the call as an error
 * result. Under a secret key, set seals the compact text before the insert, and get opens it
 * between the select and the parse, so callers handle clear JSON on both sides.
 */
#include "app_kv/app_kv.hpp"

#include "app_kv/secret_box.hpp"
#include "core/json_text.hpp"
#include "db/db.hpp"

namespace app_kv {

bool is_secret_key(std::string_view key) { return key.starts_with(kSecretPrefix); }

core::Result<std::optional<std::string>> read_stored_text(core::sql::Connection& conn, const std::string& key) {
  auto stmt = conn.prepare("SELECT value_json FROM app_kv WHERE key = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, key);
  // A NULL value reads as no value.
  auto stored = core::sql::query_one<std::optional<std::string>>(
      *stmt, [](const core::sql::Statement& s) -> core::Result<std::optional<std::string>> {
        if (s.is_null(0)) return std::nullopt;
        return s.get_text(0);
      });
  if (!stored) return core::fail(stored.error());
  // The outer optional is empty when no row matched, the inner one when the value is NULL; both
  // collapse to none.
  return stored->value_or(std::nullopt);
}

core::Result<nlohmann::json> app_kv_get(const core::AppState& state, const std::string& key) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  auto stored = read_stored_text(*conn, key);
  if (!stored) return core::fail(stored.error());
  if (!*stored) return nlohmann::json(nullptr);
  std::string text = std::move(**stored);
  // Both tests are needed: unsealed text under a secret key is parsed as it stands, and an
  // ordinary value that merely looks sealed is not opened.
  if (is_secret_key(key) && secret_box::is_protected(text)) {
    auto clear = secret_box::unprotect(key, text);
    if (!clear) return core::fail(clear.error());
    text = std::move(*clear);
  }
  return core::json::parse(text);
}

core::Status app_kv_set(const core::AppState& state, const std::string& key, const nlohmann::json& value) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  const int64_t now = db::now_ms();
  std::string stored = core::json::compact(value);
  if (is_secret_key(key)) {
    auto p = secret_box::protect(key, stored);
    if (!p) return core::fail(p.error());
    stored = std::move(*p);
  }
  auto stmt = conn->prepare(
      "INSERT INTO app_kv(key, value_json, updated_at)\n"
      "VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(key) DO UPDATE SET\n"
      "  value_json = excluded.value_json,\n"
      "  updated_at = excluded.updated_at");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, key).bind(2, stored).bind(3, now);
  return stmt->run();
}

core::Status app_kv_remove(const core::AppState& state, const std::string& key) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  auto stmt = conn->prepare("DELETE FROM app_kv WHERE key = ?1");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, key);
  return stmt->run();
}

}  // namespace app_kv
