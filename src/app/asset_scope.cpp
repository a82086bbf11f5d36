/*
 * Turns an asset URL into a file path in a fixed order: check the prefix, cut query and fragment,
 * decode, then resolve within the books folder. The first step that fails gives the refusal.
 */
#include "app/asset_scope.hpp"

#include <string>

#include "app/app_config.hpp"

namespace app {

namespace {

AssetLookup refused(AssetRefusal why) {
  AssetLookup r;
  r.refusal = why;
  return r;
}

}  // namespace

AssetLookup resolve_asset_url(std::string_view url, const std::filesystem::path& books_dir) {
  std::string prefix = std::string(kAssetScheme) + "://" + std::string(kAssetHost);
  if (!url.starts_with(prefix)) return refused(AssetRefusal::Malformed);
  std::string_view encoded = url.substr(prefix.size());
  // Cut before decoding, so an encoded "%3F" stays part of the file name.
  if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
  // Also refuses a longer host: "localhostile/x" leaves "ile/x".
  if (!encoded.starts_with('/')) return refused(AssetRefusal::Malformed);

  auto decoded = percent_decode(encoded);
  if (!decoded) return refused(AssetRefusal::Malformed);
  auto file = commands::resolve_within(books_dir, *decoded);
  if (!file) return refused(file.error());
  AssetLookup ok;
  // refusal keeps its default value here, so callers must test the result before reading it.
  ok.file = std::move(*file);
  return ok;
}

}  // namespace app
