/*
 * Derives every storage path from one application data folder by joining names, without touching
 * the disk itself.
 */
#include "core/app_state.hpp"

namespace core {

AppState AppState::from_app_data_dir(const std::filesystem::path& dir) {
  AppState s;
  s.app_data_dir = dir;
  s.library_dir = dir / "library";
  s.books_dir = s.library_dir / "books";
  s.vectors_dir = s.library_dir / "vectors";
  s.db_path = s.library_dir / "tolvan.sqlite3";
  return s;
}

}  // namespace core
