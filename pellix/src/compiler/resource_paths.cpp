/*
 * Turns references written in a chapter into paths inside the book. resolve_resource_paths passes
 * image sources and eligible link targets to resolve_resource_path, which has resolve_href do the
 * joining and then settles encoding and slashes. leaves_root splits base and reference the same
 * way but only counts depth, so a caller can learn beforehand that resolve_href would drop a ".."
 * at the root.
 */
#include "compiler/resource_paths.hpp"

#include <vector>

#include "util/text_decode.hpp"

namespace pellix::compiler {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The base without its last component; empty for a single component.
std::string_view folder_of(std::string_view base) {
  // i stays one past the tested character, so the unsigned counter ends at 0 without wrapping.
  // "text/ch1.xhtml" gives "text".
  for (std::size_t i = base.size(); i > 0; --i)
    if (is_separator(base[i - 1])) return base.substr(0, i - 1);
  return {};
}

}  // namespace

std::filesystem::path resolve_href(std::string_view base, std::string_view reference) {
  if ((!reference.empty() && reference.front() == '/') || reference.find("://") != std::string_view::npos)
    return std::filesystem::path(std::string(reference));
  std::string_view folder = folder_of(base);
  std::string joined;
  // A leading backslash bypasses the folder but stays in `joined`, where it becomes the root
  // prefix below.
  if (folder.empty() || (!reference.empty() && reference.front() == '\\')) {
    joined = reference;
  } else {
    joined.reserve(folder.size() + 1 + reference.size());
    joined.append(folder).append("/").append(reference);
  }

  constexpr char kSeparator = std::filesystem::path::preferred_separator;
  std::string out;
  // With "text/../img/a.png", "text" starts at 0, ".." cuts `out` back to nothing, and "img"
  // starts at 0 again.
  std::vector<std::size_t> starts;  // where each written component begins in `out`
  std::size_t root = 0;             // length of the root prefix ("/" or nothing)
  if (!joined.empty() && is_separator(joined.front())) {
    out += kSeparator;
    root = 1;
  }
  std::size_t i = 0;
  while (i < joined.size()) {
    while (i < joined.size() && is_separator(joined[i])) ++i;
    std::size_t end = i;
    while (end < joined.size() && !is_separator(joined[end])) ++end;
    std::string_view part(joined.data() + i, end - i);
    i = end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With no component left to remove, ".." is simply dropped, which keeps the result at or
      // below the root.
      if (!starts.empty()) {
        std::size_t at = starts.back();
        starts.pop_back();
        // Drop the component and the separator written before it.
        out.resize(at > root ? at - 1 : at);
      }
      continue;
    }
    // The root prefix already ends in a separator, so one is added only after an earlier
    // component.
    if (out.size() > root) out += kSeparator;
    starts.push_back(out.size());
    out.append(part);
  }
  return std::filesystem::path(std::move(out));
}

bool leaves_root(std::string_view base, std::string_view reference) {
  if ((!reference.empty() && (reference.front() == '/' || reference.front() == '\\')) ||
      reference.find("://") != std::string_view::npos)
    return false;
  const std::string_view folder = folder_of(base);
  // Both walks share the depth, so the folder must go first: "text/ch1.xhtml" starts the reference
  // at depth 1, and "../../a" then goes above.
  std::size_t depth = 0;
  bool above = false;
  auto walk = [&](std::string_view path) {
    for (std::size_t i = 0; i < path.size() && !above;) {
      while (i < path.size() && is_separator(path[i])) ++i;
      std::size_t end = i;
      while (end < path.size() && !is_separator(path[end])) ++end;
      std::string_view part = path.substr(i, end - i);
      i = end;
      if (part.empty() || part == ".") continue;
      if (part != "..") {
        ++depth;
      } else if (depth == 0) {
        above = true;
      } else {
        --depth;
      }
    }
  };
  walk(folder);
  walk(reference);
  return above;
}

std::string resolve_resource_path(std::string_view base, std::string_view reference) {
  // A "data:" reference may hold slashes that joining would rearrange, so it is returned before
  // resolve_href sees it.
  if (reference.find("://") != std::string_view::npos || reference.starts_with("data:")) return std::string(reference);
  std::string text = resolve_href(base, reference).string();
  if (!util::is_valid_utf8(text)) text = util::decode_utf8_lossy(text);
  // resolve_href returns a reference with a leading "/" unnormalized, so backslashes can remain on
  // any platform.
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

void resolve_resource_paths(ir::Chapter& chapter, std::string_view base) {
  for (auto& [node, src] : chapter.semantics.srcs) src = resolve_resource_path(base, src);
  for (auto& [node, href] : chapter.semantics.hrefs) {
    if (href.find("://") != std::string::npos || href.starts_with("mailto:")) continue;
    // A target within the chapter itself stays as written: joined to the
    // chapter's folder it would name the folder instead of the chapter.
    if (href.starts_with('#')) continue;
    href = resolve_resource_path(base, href);
  }
}

}  // namespace pellix::compiler
