#pragma once
// The settings store: a flat map from text keys to JSON values in `app_kv`.
// Values under "secret." are protected at rest and answered in clear.
#include <nlohmann/json.hpp>
#include <string>
#include <optional>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace app_kv {

inline constexpr std::string_view kSecretPrefix = "secret.";
bool is_secret_key(std::string_view key);

// The stored text of a key as it is in the table (a protected secret stays
// protected), or none when the key has no row or a NULL value.
core::Result<std::optional<std::string>> read_stored_text(core::sql::Connection& conn, const std::string& key);

// The stored value, or null when the key has no row.
core::Result<nlohmann::json> app_kv_get(const core::AppState& state, const std::string& key);
core::Status app_kv_set(const core::AppState& state, const std::string& key, const nlohmann::json& value);
core::Status app_kv_remove(const core::AppState& state, const std::string& key);

}  // namespace app_kv
