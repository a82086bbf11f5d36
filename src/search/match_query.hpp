#pragma once
// Turning the user's query text into an FTS5 MATCH expression, the quoted
// form tried once when the engine rejects it, and the clean-up of snippets
// drawn from segmented text.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace search::repo {

// The tokens of one whitespace-free query word: the words the segmenter
// finds in it, else the word itself.
core::Result<std::vector<std::string>> query_word_tokens(std::string_view word);

// Every token holding a Han character becomes a prefix term (token + "*").
std::vector<std::string> prefix_han_tokens(std::vector<std::string> tokens);

// The MATCH text of a query (empty for a blank query). Text that already
// uses FTS5 syntax (a double quote, colon, parenthesis, asterisk or " NEAR ")
// is passed on trimmed but otherwise unchanged.
core::Result<std::string> build_match_query(std::string_view query);

// Every whitespace-separated word of `match`, stripped of double quotes and
// wrapped in one pair of them.
std::string build_quoted_match_query(std::string_view match);

// True when a database error means the MATCH text was malformed, so the
// quoted form is worth one more try.
bool is_match_syntax_error(std::string_view error);

// `text` without the single spaces that stand between two Han characters.
std::string join_han_spaces(std::string_view text);

}  // namespace search::repo
