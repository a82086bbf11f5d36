/*
 * Decodes percent escapes and confines a requested path to one folder. resolve_within takes its
 * text literally, so any decoding has to come first; it rejects bad spellings before touching the
 * disk, then resolves links in both root and request and compares the results.
 */
#include "commands/asset_scope.hpp"

#include <system_error>

namespace commands {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when `inner` is `outer` itself or lies below it, element by element.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Whole elements are compared, so /lib/books2/a is not within /lib/books although the text
  // starts the same.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For %2F the digits give 2 * 16 + 15 = 47, a slash. Decoding is a single pass: %252F yields
      // the text %2F.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::expected<std::filesystem::path, ScopeRefusal> resolve_within(const std::filesystem::path& root,
                                                                  std::string_view requested) {
  namespace fs = std::filesystem;
  using Refused = std::unexpected<ScopeRefusal>;
  if (requested.empty() || requested.find('\0') != std::string_view::npos) return Refused(ScopeRefusal::Malformed);
  fs::path p(requested);
  if (!p.is_absolute()) return Refused(ScopeRefusal::Malformed);
  for (const auto& part : p.relative_path()) {
    if (part == "." || part == "..") return Refused(ScopeRefusal::Malformed);
  }
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return Refused(ScopeRefusal::OutsideScope);
  fs::path real = fs::canonical(p, ec);
  // A path that cannot be resolved is judged by its spelling against the resolved root.
  if (ec) {
    // "Not found" only for paths that would lie inside the folder.
    return Refused(is_within(p.lexically_normal(), real_root) ? ScopeRefusal::NotFound : ScopeRefusal::OutsideScope);
  }
  // is_within accepts equality, so the root itself needs its own test.
  if (real == real_root || !is_within(real, real_root)) return Refused(ScopeRefusal::OutsideScope);
  if (!fs::is_regular_file(real, ec)) return Refused(ScopeRefusal::NotFound);
  return real;
}

}  // namespace commands
