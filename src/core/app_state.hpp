#pragma once
#include <filesystem>

namespace core {

// The application's five paths, fixed at start-up and copied into every
// command body.
struct AppState {
  std::filesystem::path app_data_dir;
  std::filesystem::path library_dir;
  std::filesystem::path books_dir;
  std::filesystem::path vectors_dir;
  std::filesystem::path db_path;

  // Builds the layout below one application data folder.
  static AppState from_app_data_dir(const std::filesystem::path& app_data_dir);
};

}  // namespace core
