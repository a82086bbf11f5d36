#include "export/paths.hpp"

#include <cstring>
#include <vector>

#include "util/ascii.hpp"

namespace pellix::export_::epub {

std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    auto part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  out.reserve(path.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out;
}

bool usable_entry_name(std::string_view n) {
  if (n.empty() || n.find('\0') != std::string_view::npos) return false;
  bool drive = n.size() >= 2 && n[1] == ':' && ((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= 'A' && n[0] <= 'Z'));
  return !drive;
}

std::string media_type_for(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  auto name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::string ext;
  if (name != "..") {
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) ext = name.substr(dot + 1);
  }
  ext = util::ascii_lowered(ext);
  struct Row {
    const char* ext;
    const char* type;
  };
  static const Row table[] = {
      {"js", "application/javascript"},   {"htm", "application/xhtml+xml"},
      {"html", "application/xhtml+xml"},  {"xhtml", "application/xhtml+xml"},
      {"css", "text/css"},                {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},             {"png", "image/png"},
      {"gif", "image/gif"},               {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},                {"otf", "font/otf"},
      {"woff", "font/woff"},              {"woff2", "font/woff2"},
      {"ncx", "application/x-dtbncx+xml"}, {"opf", "application/oebps-package+xml"},
  };
  for (const auto& r : table)
    if (ext == r.ext) return r.type;
  return "application/octet-stream";
}

std::optional<std::string> sniff_media_type(std::span<const std::uint8_t> b) {
  auto starts = [&](const char* sig, std::size_t n, std::size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (starts("\x89PNG\r\n\x1A\n", 8)) return "image/png";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "image/webp";
  if (starts("wOFF", 4)) return "font/woff";
  if (starts("wOF2", 4)) return "font/woff2";
  if (starts("OTTO", 4)) return "font/otf";
  if (starts("\x00\x01\x00\x00", 4) || starts("true", 4)) return "font/ttf";
  std::string_view head(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 1024));
  auto first = head.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && head[first] == '<' && head.find("<svg") != std::string_view::npos)
    return "image/svg+xml";
  return std::nullopt;
}

Reference split_reference(std::string_view ref) {
  auto cut = ref.find_first_of("?#");
  if (cut == std::string_view::npos) return {ref, {}};
  return {ref.substr(0, cut), ref.substr(cut)};
}

bool has_scheme(std::string_view ref) {
  auto colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(ref[0])) return false;
  // A one-letter scheme is a drive letter, not a URL.
  if (colon == 1) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = ref[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string_view folder_of(std::string_view normalized) {
  auto cut = normalized.rfind('/');
  return cut == std::string_view::npos ? std::string_view{} : normalized.substr(0, cut);
}

std::string resolve(std::string_view folder, std::string_view relative_path) {
  if (!relative_path.empty() && (relative_path[0] == '/' || relative_path[0] == '\\'))
    return normalize_path(relative_path);
  std::string joined(folder);
  joined += '/';
  joined += relative_path;
  return normalize_path(joined);
}

}  // namespace pellix::export_::epub
