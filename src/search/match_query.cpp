/*
 * Prepares query text for full-text search and tidies the text that comes back. A plain query is
 * split at white space, each word is segmented where possible, and tokens with Han characters get
 * a prefix star before all are joined by spaces. The quoted form serves as the fallback for an
 * expression whose error is_match_syntax_error recognises.
 */
#include "search/match_query.hpp"

#include "search/segmenter.hpp"
#include "search/text.hpp"

namespace search::repo {

core::Result<std::vector<std::string>> query_word_tokens(std::string_view word) {
  auto words = segment_han(word);
  if (!words) return core::fail(std::move(words).error());
  // An empty optional means that the segmenter has no words to offer, and the word is then used
  // whole.
  if (*words) return std::move(**words);
  return std::vector<std::string>{std::string(word)};
}

std::vector<std::string> prefix_han_tokens(std::vector<std::string> tokens) {
  for (auto& t : tokens) {
    if (contains_han(t)) t.push_back('*');
  }
  return tokens;
}

core::Result<std::string> build_match_query(std::string_view query) {
  const std::string_view trimmed = text::trim(query);
  if (trimmed.empty()) return std::string();
  // This test precedes segmentation, which could tear the operators of a deliberate expression
  // apart.
  if (trimmed.find_first_of("\":()*") != std::string_view::npos || trimmed.find(" NEAR ") != std::string_view::npos) {
    return std::string(trimmed);
  }
  std::vector<std::string> tokens;
  for (auto word : text::split_white_space(trimmed)) {
    auto t = query_word_tokens(word);
    if (!t) return core::fail(std::move(t).error());
    for (auto& s : *t) tokens.push_back(std::move(s));
  }
  // The stars are added after the check above, so they do not make a plain query look like FTS5
  // syntax.
  tokens = prefix_han_tokens(std::move(tokens));
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out.push_back(' ');
    out += t;
  }
  return out;
}

std::string build_quoted_match_query(std::string_view match) {
  std::string out;
  bool first = true;
  for (auto word : text::split_white_space(match)) {
    if (!first) out.push_back(' ');
    first = false;
    out.push_back('"');
    for (char ch : word) {
      // An inner quote would close the string early. The word title:"abc becomes "title:abc",
      // where the colon is ordinary text.
      if (ch != '"') out.push_back(ch);
    }
    out.push_back('"');
  }
  return out;
}

bool is_match_syntax_error(std::string_view error) {
  for (std::string_view marker : {"fts5", "syntax error", "no such column", "malformed MATCH"}) {
    if (error.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::string join_han_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t prev = 0;  // the code point before the current one in `s`
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t at = pos;
    const char32_t c = text::next_code_point(s, pos);
    // The space goes only if Han characters stand directly on both sides. The size test keeps a
    // trailing space and guards the look-ahead, which uses its own position so that the next
    // character is still copied.
    if (c == U' ' && is_han(prev) && pos < s.size()) {
      size_t look = pos;
      if (is_han(text::next_code_point(s, look))) {
        // The dropped space still counts as the previous character, since `prev` follows the input
        // and not the output.
        prev = c;
        continue;
      }
    }
    out.append(s.substr(at, pos - at));
    prev = c;
  }
  return out;
}

}  // namespace search::repo
