#pragma once
// Which local file a zinth-asset:// URL names, if the page may read it: only
// regular files below the books folder, after the path is decoded and
// canonicalised (no "." or ".." segments, encoded or not; no symbolic link
// leading out of the folder). The path rules are the commands' scope rules.
#include <filesystem>
#include <string_view>

#include "commands/asset_scope.hpp"

namespace app {

using AssetRefusal = commands::ScopeRefusal;

struct AssetLookup {
  std::filesystem::path file;  // canonical path; empty when refused
  AssetRefusal refusal = AssetRefusal::Malformed;
  explicit operator bool() const { return !file.empty(); }
};

// Decodes the percent-encoding of a URL path; none on a bad escape or an
// encoded NUL byte.
using commands::percent_decode;

// `url`: the full zinth-asset://localhost/… URL; `books_dir`: the books folder.
AssetLookup resolve_asset_url(std::string_view url, const std::filesystem::path& books_dir);

}  // namespace app
