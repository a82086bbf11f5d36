#pragma once
// Protection at rest for the "secret." key space of the settings store:
// AES-256-GCM under a per-user key kept in a 0600 file outside the library
// folder ($XDG_CONFIG_HOME/com.orvel.tolvan/secret.key, else
// ~/.config/com.orvel.tolvan/secret.key), created on first use.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace app_kv::secret_box {

// Member name of the stored JSON object that marks a protected value.
inline constexpr std::string_view kMarker = "__zinth_protected_v1";

std::filesystem::path key_path();

// Protects `clear_json` (compact JSON text) for `key`; answers the stored
// form: a JSON object {"__zinth_protected_v1": "<base64>"}.
core::Result<std::string> protect(std::string_view key, std::string_view clear_json);

// True when a stored text has the protected form.
bool is_protected(std::string_view stored);

// Answers the clear JSON text of a protected stored value.
core::Result<std::string> unprotect(std::string_view key, std::string_view stored);

}  // namespace app_kv::secret_box
