#pragma once
// Which local file a zinth-asset:// URL names, if the page may read it: only
// regular files below the books folder, after the path is decoded and
// canonicalised (no "." or ".." segments, encoded or not; no symbolic link
// leading out of the folder).
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace app {

enum class AssetRefusal { Malformed, OutsideScope, NotFound };

struct AssetLookup {
  std::filesystem::path file;  // canonical path; empty when refused
  AssetRefusal refusal = AssetRefusal::Malformed;
  explicit operator bool() const { return !file.empty(); }
};

// Decodes the percent-encoding of a URL path; fails on a bad escape or an
// encoded NUL byte.
core::Result<std::string> percent_decode(std::string_view text);

// `url`: the full zinth-asset://localhost/… URL; `books_dir`: the books folder.
AssetLookup resolve_asset_url(std::string_view url, const std::filesystem::path& books_dir);

}  // namespace app
