#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace vector::repo {

// Removes a book's vector index: its rows (one transaction, then the book's
// status columns reset), and after the commit its two index files.
core::Status delete_book_index(core::sql::Connection& conn, const std::filesystem::path& vectors_dir,
                               const std::string& book_id, int64_t now_ms);

}  // namespace vector::repo
