#pragma once
// The openers of the format readers, as the book facade calls them.
#include <filesystem>
#include <memory>

#include "pellix/error.hpp"
#include "import/importer.hpp"

namespace pellix::import {

Result<std::unique_ptr<Importer>> open_epub(const std::filesystem::path& path);
Result<std::unique_ptr<Importer>> open_azw3(const std::filesystem::path& path);
Result<std::unique_ptr<Importer>> open_mobi(const std::filesystem::path& path);
Result<std::unique_ptr<Importer>> open_kfx(const std::filesystem::path& path);

}  // namespace pellix::import
