/*
 * Brings the program to a usable state: it settles on a data folder, derives the application state
 * from it, creates the folders, initialises the database and tells the PDF code where the
 * executable lives. The steps run in that order because the folder and database paths come out of
 * the state. A failure in any step but the last ends the setup with an error text.
 */
#include "program/startup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "db/db.hpp"
#include "library/pdf_cover.hpp"

namespace program {

namespace {

// An empty HOME counts as unset, and the user's entry in the password database is tried next.
std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, so a fixed size of 16384 bytes is used
  // then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and signals that by leaving `found` null,
  // so both are checked. `pw_dir` points into `buf`; the returned path is a copy that outlives it.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// The operating system's error text in the form "Not a directory (os error 20)".
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

core::Status create_dir_all(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail(os_error_text(ec));
  // Having no error so far does not settle that the path is a directory. Whatever makes this check
  // fail, including an error of its own, is reported as "Not a directory".
  if (!std::filesystem::is_directory(dir, ec)) {
    return core::fail(os_error_text(std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

}  // namespace

core::Result<std::filesystem::path> resolve_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0' && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  auto home = home_dir();
  if (!home) return core::fail("unknown path");
  return *home / ".local" / "share" / kAppIdentifier;
}

core::Result<core::AppState> app_setup(const std::optional<std::filesystem::path>& app_data_dir) {
  std::filesystem::path dir;
  if (app_data_dir) {
    // Paths handed to the front end are absolute.
    std::error_code ec;
    // A relative folder is resolved against the current directory: "data" started from /srv
    // becomes /srv/data. The folder need not exist yet.
    dir = std::filesystem::absolute(*app_data_dir, ec);
    if (ec) return core::fail(os_error_text(ec));
  } else {
    auto resolved = resolve_app_data_dir();
    if (!resolved) return core::fail(std::move(resolved).error());
    dir = std::move(*resolved);
  }
  core::AppState state = core::AppState::from_app_data_dir(dir);
  if (auto r = create_dir_all(state.books_dir); !r) return core::fail(r.error());
  if (auto r = create_dir_all(state.vectors_dir); !r) return core::fail(r.error());
  if (auto r = db::init(state.db_path); !r) return core::fail(r.error());
  // The resource folder is the installed program's folder; when it cannot be
  // resolved, PDF covers rely on the other library locations.
  std::error_code ec;
  // This link names the running executable itself, whatever the current directory or the name it
  // was started with.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) library::pdf::configure_pdfium_path(exe.parent_path());
  return state;
}

std::string setup_failure_message(const std::string& hook_error) {
  return "Failed to setup app: error encountered during setup hook: " + hook_error;
}

}  // namespace program
