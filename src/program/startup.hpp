#pragma once
// Start-up of the back end, shared by zinth, zinth_invoke and
// zinth_devserver: the per-user data folder, the library folders, the
// database and the application state.
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/result.hpp"

namespace program {

// The application identifier; names the per-user data folder.
inline constexpr const char* kAppIdentifier = "com.orvel.tolvan";

// `$XDG_DATA_HOME/com.orvel.tolvan` when that variable holds an absolute
// path, else `~/.local/share/com.orvel.tolvan`; "unknown path" when no home
// folder can be found.
core::Result<std::filesystem::path> resolve_app_data_dir();

// The setup hook: resolves the data folder (or takes `app_data_dir`),
// creates `books` and `vectors` with every missing parent, initialises the
// database and answers the application state. Failure texts: "unknown path",
// the operating system's error text, or the database's error text.
core::Result<core::AppState> app_setup(const std::optional<std::filesystem::path>& app_data_dir = std::nullopt);

// The line written to the standard error stream when the setup hook fails;
// the program then ends with kSetupFailureExitCode.
std::string setup_failure_message(const std::string& hook_error);
inline constexpr int kSetupFailureExitCode = 101;

}  // namespace program
