/*
 * Finds a chapter's document type declaration by sliding a view past the rest of the prolog, then
 * classifies the text between the keyword and the closing bracket. No XML parser is involved.
 */
#include "export/chapter_doctype.hpp"

#include <algorithm>
#include <string_view>

#include "util/ascii.hpp"

namespace pellix::export_::epub {
namespace {

using util::ascii_lower;

// Only s is folded, so word must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(s[i]) != word[i]) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

ChapterDoctype chapter_doctype(std::span<const std::uint8_t> bytes) {
  // A prolog that fills these 4096 bytes hides a later declaration, and the result is None.
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 4096));
  // Skip the byte-order mark, the XML declaration, processing instructions,
  // comments and white space; the first other markup decides.
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  for (;;) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    if (s.starts_with("<?")) {
      auto end = s.find("?>");
      if (end == std::string_view::npos) return ChapterDoctype::None;
      s.remove_prefix(end + 2);
    } else if (s.starts_with("<!--")) {
      // Starting at 4 keeps the opening dashes from serving as the closing ones in "<!-->".
      auto end = s.find("-->", 4);
      if (end == std::string_view::npos) return ChapterDoctype::None;
      s.remove_prefix(end + 3);
    } else {
      break;
    }
  }
  if (!starts_with_ci(s, "<!doctype")) return ChapterDoctype::None;
  auto end = s.find('>');
  if (end == std::string_view::npos) return ChapterDoctype::Other;
  // 9 is the length of "<!doctype". In "<!DOCTYPE html>" the bracket is at 14, leaving " html",
  // trimmed to "html".
  std::string_view decl = s.substr(9, end - 9);
  while (!decl.empty() && is_space(decl.front())) decl.remove_prefix(1);
  while (!decl.empty() && is_space(decl.back())) decl.remove_suffix(1);
  if (decl.size() == 4 && starts_with_ci(decl, "html")) return ChapterDoctype::Html5;
  if (decl.find("-//W3C//DTD XHTML 1.") != std::string_view::npos) return ChapterDoctype::Xhtml1;
  return ChapterDoctype::Other;
}

}  // namespace pellix::export_::epub
