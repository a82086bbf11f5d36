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
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<std::filesystem::path> resolve_within(const std::filesystem::path& root, std::string_view requested) {
  namespace fs = std::filesystem;
  if (requested.empty() || requested.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path p(requested);
  if (!p.is_absolute()) return std::nullopt;
  for (const auto& part : p.relative_path()) {
    if (part == "." || part == "..") return std::nullopt;
  }
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  auto r = real_root.begin();
  auto f = real.begin();
  for (; r != real_root.end(); ++r, ++f) {
    if (f == real.end() || *r != *f) return std::nullopt;
  }
  if (f == real.end()) return std::nullopt;  // the root itself
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

}  // namespace commands
