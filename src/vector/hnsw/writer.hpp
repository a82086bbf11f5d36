#pragma once
// Writes a built graph as a graph file and a data file (both created new).
#include <filesystem>

#include "core/result.hpp"
#include "vector/hnsw/builder.hpp"

namespace vector::hnsw {

core::Status write_index(const Builder& b, const std::filesystem::path& graph, const std::filesystem::path& data);

}  // namespace vector::hnsw
