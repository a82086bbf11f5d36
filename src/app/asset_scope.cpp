#include "app/asset_scope.hpp"

#include <system_error>

#include "app/app_config.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when `inner` is `outer` itself or lies below it (both canonical).
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

AssetLookup refused(AssetRefusal why) {
  AssetLookup r;
  r.refusal = why;
  return r;
}

}  // namespace

core::Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return core::fail("bad escape");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return core::fail("NUL byte");
    out.push_back(c);
  }
  return out;
}

AssetLookup resolve_asset_url(std::string_view url, const fs::path& books_dir) {
  std::string prefix = std::string(kAssetScheme) + "://" + std::string(kAssetHost);
  if (!url.starts_with(prefix)) return refused(AssetRefusal::Malformed);
  std::string_view encoded = url.substr(prefix.size());
  if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
  if (!encoded.starts_with('/')) return refused(AssetRefusal::Malformed);

  auto decoded = percent_decode(encoded);
  if (!decoded) return refused(AssetRefusal::Malformed);
  fs::path requested(*decoded);
  if (!requested.is_absolute()) return refused(AssetRefusal::Malformed);
  for (const auto& part : requested) {
    if (part == "." || part == "..") return refused(AssetRefusal::Malformed);
  }

  std::error_code ec;
  fs::path root = fs::canonical(books_dir, ec);
  if (ec) return refused(AssetRefusal::OutsideScope);
  fs::path file = fs::canonical(requested, ec);
  if (ec) {
    // Say "not found" only for paths that would lie inside the folder.
    return refused(is_within(requested.lexically_normal(), root) ? AssetRefusal::NotFound
                                                                 : AssetRefusal::OutsideScope);
  }
  if (file == root || !is_within(file, root)) return refused(AssetRefusal::OutsideScope);
  if (!fs::is_regular_file(file, ec)) return refused(AssetRefusal::NotFound);
  AssetLookup ok;
  ok.file = std::move(file);
  return ok;
}

}  // namespace app
