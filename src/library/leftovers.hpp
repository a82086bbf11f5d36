#pragma once
// Clean-up of what an interrupted import leaves in a book's folder.
#include <filesystem>

namespace library::commands {

// Removes the temporary files ".{name}.{stamp}.part" in `book_dir` whose
// writing process has ended (core/temp_stamp.hpp).
void remove_stale_part_files(const std::filesystem::path& book_dir);

// Removes `dir` when it exists and is empty; anything else is left alone.
void remove_if_empty(const std::filesystem::path& dir);

}  // namespace library::commands
