// Scratch folders for the benchmarks. Each is a new folder under one folder
// of the process, and that folder is removed when the process ends, so a run
// leaves no libraries behind in the temporary directory.
#pragma once

#include <filesystem>
#include <string_view>

namespace bench {

// A new, empty folder whose name starts with `name`.
std::filesystem::path scratch_dir(std::string_view name);

}  // namespace bench
