#pragma once
// The CSS tokenizer: turns stylesheet text into the token kinds of CSS
// Syntax (identifiers, functions, at-keywords, hashes, strings, numbers,
// percentages, dimensions, delimiters, punctuation and brackets). Comments
// are dropped, and so is white space: a token notes whether white space came
// right before it, and its byte range lets a reader take the source text of a
// run of tokens (a selector prelude) with its spaces. Every opening
// bracket and function token knows where its block closes, so readers can
// step over a whole block in one move.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::compiler::css {

enum class TokenKind : std::uint8_t {
  Ident,
  Function,    // name followed by "(": text is the name; opens a block closed by ")"
  AtKeyword,   // "@name": text is the name
  Hash,        // "#name": text is the name; hash_is_id when the name is an identifier
  String,      // text is the content, quotes removed, escapes decoded
  BadString,
  Url,         // url(unquoted): text is the address
  BadUrl,
  Delim,       // one code point: `delim`
  Number,
  Percentage,  // number is the value as written ("50%" -> 50); fraction() gives 0.5
  Dimension,   // number and unit (text)
  Cdo,         // "<!--"
  Cdc,         // "-->"
  Colon,
  Semicolon,
  Comma,
  OpenSquare,
  CloseSquare,
  OpenParen,
  CloseParen,
  OpenCurly,
  CloseCurly,
};

struct Token {
  TokenKind kind = TokenKind::Delim;
  bool is_integer = false;   // Number/Percentage/Dimension written without fraction or exponent
  bool hash_is_id = false;   // Hash whose name would start an identifier
  bool space_before = false; // white space (or a comment next to it) came right before
  char32_t delim = 0;        // Delim
  std::int32_t int_value = 0;  // is_integer: the value, clamped to the 32-bit range
  double number = 0.0;       // Number/Percentage/Dimension
  // Name, content or unit with escapes decoded. Points into the source text
  // or into the owning TokenList.
  std::string_view text;
  std::uint32_t begin = 0;   // byte range of the token in the source text
  std::uint32_t end = 0;
  // For Function, OpenParen, OpenSquare and OpenCurly: index of the matching
  // closing token, or the number of tokens when the block is never closed.
  std::uint32_t block_end = 0;

  double fraction() const { return number / 100.0; }  // for Percentage
  bool opens_block() const {
    return kind == TokenKind::Function || kind == TokenKind::OpenParen || kind == TokenKind::OpenSquare ||
           kind == TokenKind::OpenCurly;
  }
  bool is_ident(std::string_view name) const { return kind == TokenKind::Ident && text == name; }
  bool is_delim(char32_t c) const { return kind == TokenKind::Delim && delim == c; }
};

// Blocks nested deeper than this end the stylesheet: the tokens from the
// opening that goes past the limit onwards are dropped, and every block still
// open is closed at the end.
inline constexpr std::size_t MAX_BLOCK_DEPTH = 128;

// The tokens of one text. The tokens' texts point into `source` (which the
// caller keeps alive and unchanged) or into `decoded`, so a TokenList cannot
// be copied; moving it keeps the tokens valid.
struct TokenList {
  std::string_view source;
  std::vector<Token> tokens;
  std::deque<std::string> decoded;

  TokenList() = default;
  TokenList(const TokenList&) = delete;
  TokenList& operator=(const TokenList&) = delete;
  TokenList(TokenList&&) = default;
  TokenList& operator=(TokenList&&) = default;
};

// Tokenizes `source` (UTF-8) in one pass, without recursion. Never fails:
// malformed input becomes BadString/BadUrl/Delim tokens as CSS Syntax says.
TokenList tokenize(std::string_view source);

}  // namespace pellix::compiler::css
