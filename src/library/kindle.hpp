#pragma once
// The library's bridge to Kindle-format conversion. The conversion library
// is not part of this build yet: conversion fails with an "unsupported"
// text and no cover is extracted.
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "library/epub.hpp"

namespace library {

core::Status convert_to_epub(const std::filesystem::path& source, const std::filesystem::path& target);
core::Result<std::optional<epub::Cover>> extract_cover(const std::filesystem::path& path);

}  // namespace library
