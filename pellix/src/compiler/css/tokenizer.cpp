/*
 * Turns CSS text into a flat token list in a single forward pass. The main loop skips white space
 * and comments, then picks a consumer by the first character; that consumer fills in the token and
 * moves the shared cursor past it. While tokens are appended, a stack of open blocks lets each
 * closing bracket record its index in the matching opener. Token texts are views into the source
 * where possible and into strings stored in the list when decoding changed them, so both must
 * outlive the tokens.
 */
#include "compiler/css/tokenizer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "util/text_decode.hpp"

namespace pellix::compiler::css {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_space(char c) { return c == ' ' || c == '\t' || is_newline(c); }
bool is_name_start(char c) {
  auto u = static_cast<unsigned char>(c);
  // Every byte from 0x80 up counts as a name character, so multi-byte UTF-8 passes through names
  // undecoded. NUL counts too, because consume_name() turns it into U+FFFD, itself a name
  // character.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80 || c == '\0';
}
bool is_name(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

using util::append_utf8;

// Decodes the UTF-8 sequence at s[i] (for Delim tokens); invalid bytes give
// U+FFFD and a length of one.
char32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len) {
  auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t n = b0 >= 0xF8 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  // The mask drops the length bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F, leaving
  // 3; the next byte adds its low six bits, 0x29, which gives U+00E9.
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = n;
  return cp;
}

// Good for one run: p_ only moves forward and is not reset. The output list is held by reference
// and must outlive the object.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view src, TokenList& out) : s_(src), out_(out) {}

  void run() {
    // Indexes are kept instead of pointers because toks may reallocate as it grows.
    std::vector<std::uint32_t> open;  // indexes of block openers not yet closed
    auto& toks = out_.tokens;
    toks.reserve(s_.size() / 5 + 8);
    while (true) {
      bool space = skip_space_and_comments();
      if (p_ >= s_.size()) break;
      Token t = next_token();
      t.space_before = space;
      auto index = static_cast<std::uint32_t>(toks.size());
      if (t.opens_block()) {
        // Leaving before the push drops this opener too, so the blocks closed after the loop are
        // exactly those on the stack.
        if (open.size() >= MAX_BLOCK_DEPTH) break;
        open.push_back(index);
      } else if (!open.empty() && closes(toks[open.back()].kind, t.kind)) {
        // Only the innermost opener can be closed. In "f(a]b)" the "]" does not match, stays in
        // the list as an ordinary token at index 2, and the function's block_end becomes 4.
        toks[open.back()].block_end = index;
        open.pop_back();
      }
      toks.push_back(t);
    }
    for (auto i : open) toks[i].block_end = static_cast<std::uint32_t>(toks.size());
  }

 private:
  static bool closes(TokenKind opener, TokenKind k) {
    switch (opener) {
      case TokenKind::Function:
      case TokenKind::OpenParen: return k == TokenKind::CloseParen;
      case TokenKind::OpenSquare: return k == TokenKind::CloseSquare;
      case TokenKind::OpenCurly: return k == TokenKind::CloseCurly;
      default: return false;
    }
  }

  // Past the end this gives NUL, which can also be a real byte of the text; has() tells the two
  // apart.
  char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool has(std::size_t i) const { return i < s_.size(); }

  // Skips white space and comments; true when there was white space.
  bool skip_space_and_comments() {
    bool space = false;
    while (p_ < s_.size()) {
      if (is_space(s_[p_])) {
        space = true;
        ++p_;
      } else if (p_ + 1 < s_.size() && s_[p_] == '/' && s_[p_ + 1] == '*') {
        auto close = s_.find("*/", p_ + 2);
        p_ = close == std::string_view::npos ? s_.size() : close + 2;
      } else {
        break;
      }
    }
    return space;
  }

  // A backslash at i followed by something other than a newline.
  bool valid_escape(std::size_t i) const { return has(i + 1) && s_[i] == '\\' && !is_newline(s_[i + 1]); }

  // After a "-" a name start, a second "-" or an escape is needed, so "-a" and "--x" qualify while
  // "-" and "-5" do not.
  bool starts_identifier(std::size_t i) const {
    if (!has(i)) return false;
    char c = s_[i];
    if (c == '-') {
      if (!has(i + 1)) return false;
      return is_name_start(s_[i + 1]) || s_[i + 1] == '-' || valid_escape(i + 1);
    }
    if (is_name_start(c)) return true;
    return valid_escape(i);
  }

  // Accepts "5", ".5", "+5" and "-.5". A sign or dot with no digit behind it is not a number, and
  // the caller then tries other tokens.
  bool starts_number(std::size_t i) const {
    if (!has(i)) return false;
    char c = s_[i];
    if (c == '+' || c == '-') {
      if (is_digit(at(i + 1))) return has(i + 1);
      return has(i + 2) && s_[i + 1] == '.' && is_digit(s_[i + 2]);
    }
    if (c == '.') return has(i + 1) && is_digit(s_[i + 1]);
    return is_digit(c);
  }

  // Consumes an escape whose backslash is at p_ and appends its code point.
  void consume_escape(std::string& out) {
    ++p_;  // the backslash
    if (!has(p_)) {
      out += REPLACEMENT;
      return;
    }
    // Up to six hex digits form the code point, and one white space after them belongs to the
    // escape, with CR LF counting as one. So "\41 b" decodes to "Ab".
    if (is_hex(s_[p_])) {
      char32_t cp = 0;
      int n = 0;
      while (n < 6 && has(p_) && is_hex(s_[p_])) {
        cp = cp * 16 + static_cast<char32_t>(hex_value(s_[p_]));
        ++p_;
        ++n;
      }
      if (has(p_) && is_space(s_[p_])) {
        if (s_[p_] == '\r' && at(p_ + 1) == '\n') ++p_;
        ++p_;
      }
      // Zero, surrogates and values past the Unicode range have no valid encoding, so they become
      // U+FFFD.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        out += REPLACEMENT;
      } else {
        append_utf8(out, cp);
      }
      return;
    }
    if (s_[p_] == '\0') {
      out += REPLACEMENT;
    } else {
      // For a multi-byte character this copies only the lead byte. The calling loops then copy the
      // remaining bytes as ordinary content.
      out.push_back(s_[p_]);
    }
    ++p_;
  }

  // Consumes a name; the text points into the source unless an escape or a
  // NUL made a decoded copy necessary.
  std::string_view consume_name() {
    std::size_t start = p_;
    while (has(p_) && is_name(s_[p_]) && s_[p_] != '\0') ++p_;
    // Fast path: without a backslash or NUL the name is a plain view of the source. Otherwise the
    // part read so far is copied and the loop below goes on decoding into the copy.
    if (!has(p_) || (s_[p_] != '\\' && s_[p_] != '\0')) return s_.substr(start, p_ - start);
    std::string buf(s_.substr(start, p_ - start));
    while (has(p_)) {
      char c = s_[p_];
      if (c == '\0') {
        buf += REPLACEMENT;
        ++p_;
      } else if (is_name(c)) {
        buf.push_back(c);
        ++p_;
      } else if (valid_escape(p_)) {
        consume_escape(buf);
      } else {
        break;
      }
    }
    return keep(std::move(buf));
  }

  // Appending to a deque does not move its existing strings, so views handed out earlier stay
  // valid. A vector would move short strings on growth and leave those views dangling.
  std::string_view keep(std::string text) {
    out_.decoded.push_back(std::move(text));
    return out_.decoded.back();
  }

  // Expects a number to start at p_, as starts_number() or a leading digit has established.
  void consume_number(Token& t) {
    std::size_t start = p_;
    bool integer = true;
    if (s_[p_] == '+' || s_[p_] == '-') ++p_;
    while (has(p_) && is_digit(s_[p_])) ++p_;
    // The dot is taken only with a digit after it, so "1." is the number 1 followed by a "."
    // delimiter.
    if (has(p_ + 1) && s_[p_] == '.' && is_digit(s_[p_ + 1])) {
      integer = false;
      p_ += 2;
      while (has(p_) && is_digit(s_[p_])) ++p_;
    }
    // An "e" is an exponent only if digits follow, after an optional sign. "1e3" is 1000 and no
    // longer an integer, while in "1em" p_ stays on the "e" and the unit is read from there.
    if (has(p_ + 1) && (s_[p_] == 'e' || s_[p_] == 'E')) {
      std::size_t q = p_ + 1;
      if ((s_[q] == '+' || s_[q] == '-') && has(q + 1)) ++q;
      if (is_digit(at(q))) {
        integer = false;
        p_ = q;
        while (has(p_) && is_digit(s_[p_])) ++p_;
      }
    }
    std::string_view digits = s_.substr(start, p_ - start);
    // from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double v = 0.0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
      // Too large for a double: the nearest representable end; too small: zero.
      bool neg = !digits.empty() && digits.front() == '-';
      bool tiny = digits.find("e-") != std::string_view::npos || digits.find("E-") != std::string_view::npos;
      v = tiny ? 0.0 : (neg ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max());
    }
    t.number = v;
    t.is_integer = integer;
    if (integer) {
      // Clamping comes before the cast because converting an out-of-range double to an integer is
      // undefined. 3000000000 is stored as 2147483647, while `number` keeps the full value.
      constexpr double lo = std::numeric_limits<std::int32_t>::min();
      constexpr double hi = std::numeric_limits<std::int32_t>::max();
      t.int_value = static_cast<std::int32_t>(v < lo ? lo : v > hi ? hi : v);
    }
  }

  void consume_numeric(Token& t) {
    consume_number(t);
    // A unit must follow directly: "10px" is a Dimension, but "10 px" is a Number and then an
    // Ident.
    if (starts_identifier(p_)) {
      t.kind = TokenKind::Dimension;
      t.text = consume_name();
    } else if (at(p_) == '%' && has(p_)) {
      ++p_;
      t.kind = TokenKind::Percentage;
    } else {
      t.kind = TokenKind::Number;
    }
  }

  void consume_string(Token& t, char quote) {
    ++p_;
    std::size_t start = p_;
    std::size_t content_end = s_.size();  // end of input ends the string
    std::string buf;
    bool copied = false;
    while (has(p_)) {
      char c = s_[p_];
      if (c == quote) {
        content_end = p_;
        ++p_;
        break;
      }
      // The newline stays for the main loop, which reads it as white space before the next token.
      // The text of the BadString stays empty.
      if (is_newline(c)) {  // left unconsumed
        t.kind = TokenKind::BadString;
        return;
      }
      if (c == '\\' || c == '\0') {
        // The copy is made at the first escape or NUL; strings without either remain views of the
        // source.
        if (!copied) {
          buf.assign(s_.substr(start, p_ - start));
          copied = true;
        }
        if (c == '\0') {
          buf += REPLACEMENT;
          ++p_;
        } else if (!has(p_ + 1)) {
          // A backslash as the very last character adds nothing to the string.
          ++p_;
        } else if (is_newline(s_[p_ + 1])) {
          // An escaped newline continues the string on the next line and adds nothing. Three bytes
          // are skipped for a backslash with CR LF, two otherwise.
          p_ += (s_[p_ + 1] == '\r' && at(p_ + 2) == '\n') ? 3 : 2;
        } else {
          consume_escape(buf);
        }
        continue;
      }
      if (copied) buf.push_back(c);
      ++p_;
    }
    t.kind = TokenKind::String;
    t.text = copied ? keep(std::move(buf)) : s_.substr(start, std::min(content_end, s_.size()) - start);
  }

  // Skips to the closing ")" so the rest of a broken address does not turn into tokens of its own.
  // Escapes are consumed whole, which keeps "\)" from ending the skip.
  void consume_bad_url_remnants() {
    while (has(p_)) {
      if (s_[p_] == ')') {
        ++p_;
        return;
      }
      if (valid_escape(p_)) {
        std::string ignored;
        consume_escape(ignored);
      } else {
        ++p_;
      }
    }
  }

  // Starts just after the "(" and takes the ")" as well, so Url and BadUrl tokens open no block.
  // End of input also ends the address normally.
  void consume_url(Token& t) {
    while (has(p_) && is_space(s_[p_])) ++p_;
    std::string buf;
    while (true) {
      if (!has(p_)) break;
      char c = s_[p_];
      if (c == ')') {
        ++p_;
        break;
      }
      // White space is allowed only at either end of the address: "url( a )" gives "a", while
      // "url(a b)" is a BadUrl.
      if (is_space(c)) {
        while (has(p_) && is_space(s_[p_])) ++p_;
        if (!has(p_)) break;
        if (s_[p_] == ')') {
          ++p_;
          break;
        }
        consume_bad_url_remnants();
        t.kind = TokenKind::BadUrl;
        return;
      }
      auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\'' || c == '(' || u == 0x7F || u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F)) {
        // NUL falls in the rejected range above but is let through, to be replaced with U+FFFD
        // below.
        if (c != '\0') {
          consume_bad_url_remnants();
          t.kind = TokenKind::BadUrl;
          return;
        }
      }
      if (c == '\\') {
        if (valid_escape(p_)) {
          consume_escape(buf);
          continue;
        }
        consume_bad_url_remnants();
        t.kind = TokenKind::BadUrl;
        return;
      }
      if (c == '\0') {
        buf += REPLACEMENT;
      } else {
        buf.push_back(c);
      }
      ++p_;
    }
    t.kind = TokenKind::Url;
    t.text = keep(std::move(buf));
  }

  void consume_ident_like(Token& t) {
    std::string_view name = consume_name();
    if (has(p_) && s_[p_] == '(') {
      ++p_;
      // Setting bit 0x20 lowercases ASCII letters, so "URL(" matches too. The name is already
      // decoded, so a spelling with escapes also counts.
      bool is_url = name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'l';
      if (is_url) {
        // Looks past the spaces without moving p_. A quoted address makes this an ordinary
        // Function token whose block holds a String.
        std::size_t q = p_;
        while (has(q) && is_space(s_[q])) ++q;
        if (!(has(q) && (s_[q] == '"' || s_[q] == '\''))) {
          consume_url(t);
          return;
        }
      }
      t.kind = TokenKind::Function;
      t.text = name;
      return;
    }
    t.kind = TokenKind::Ident;
    t.text = name;
  }

  void delim(Token& t) {
    std::size_t len = 1;
    t.kind = TokenKind::Delim;
    t.delim = decode_utf8(s_, p_, len);
    p_ += len;
  }

  // Needs p_ inside the text. Each branch moves p_ by at least one byte, which is what makes the
  // loop in run() end.
  Token next_token() {
    Token t;
    t.begin = static_cast<std::uint32_t>(p_);
    char c = s_[p_];
    switch (c) {
      case '"': case '\'':
        consume_string(t, c);
        break;
      case '#':
        if (has(p_ + 1) && (is_name(s_[p_ + 1]) || valid_escape(p_ + 1))) {
          ++p_;
          // Must run before consume_name() moves p_. "#fff" could be an id and "#123" could not,
          // but both are Hash tokens.
          t.hash_is_id = starts_identifier(p_);
          t.kind = TokenKind::Hash;
          t.text = consume_name();
        } else {
          delim(t);
        }
        break;
      case '(': ++p_; t.kind = TokenKind::OpenParen; break;
      case ')': ++p_; t.kind = TokenKind::CloseParen; break;
      case '[': ++p_; t.kind = TokenKind::OpenSquare; break;
      case ']': ++p_; t.kind = TokenKind::CloseSquare; break;
      case '{': ++p_; t.kind = TokenKind::OpenCurly; break;
      case '}': ++p_; t.kind = TokenKind::CloseCurly; break;
      case ',': ++p_; t.kind = TokenKind::Comma; break;
      case ':': ++p_; t.kind = TokenKind::Colon; break;
      case ';': ++p_; t.kind = TokenKind::Semicolon; break;
      case '+': case '.':
        if (starts_number(p_)) consume_numeric(t); else delim(t);
        break;
      case '-':
        // The order matters: "-5" is a number, and "-->" has to be tested before identifiers
        // because "--" alone already starts one.
        if (starts_number(p_)) {
          consume_numeric(t);
        } else if (at(p_ + 1) == '-' && at(p_ + 2) == '>' && has(p_ + 2)) {
          p_ += 3;
          t.kind = TokenKind::Cdc;
        } else if (starts_identifier(p_)) {
          consume_ident_like(t);
        } else {
          delim(t);
        }
        break;
      case '<':
        // substr() shortens at the end of the text, so a cut-off "<!" simply compares unequal.
        if (s_.substr(p_, 4) == "<!--") {
          p_ += 4;
          t.kind = TokenKind::Cdo;
        } else {
          delim(t);
        }
        break;
      case '@':
        if (starts_identifier(p_ + 1)) {
          ++p_;
          t.kind = TokenKind::AtKeyword;
          t.text = consume_name();
        } else {
          delim(t);
        }
        break;
      case '\\':
        if (valid_escape(p_)) consume_ident_like(t); else delim(t);
        break;
      default:
        if (is_digit(c)) {
          consume_numeric(t);
        } else if (is_name_start(c)) {
          consume_ident_like(t);
        } else {
          delim(t);
        }
    }
    t.end = static_cast<std::uint32_t>(p_);
    return t;
  }

  std::string_view s_;
  TokenList& out_;
  std::size_t p_ = 0;
};

}  // namespace

TokenList tokenize(std::string_view source) {
  TokenList list;
  list.source = source;
  // Token offsets are 32-bit; longer texts are read only up to that length.
  if (source.size() > std::numeric_limits<std::uint32_t>::max() - 1) {
    // Only the tokenizer's view is cut; list.source keeps the whole text, and the offsets are the
    // same in both.
    source = source.substr(0, std::numeric_limits<std::uint32_t>::max() - 1);
  }
  Tokenizer(source, list).run();
  return list;
}

}  // namespace pellix::compiler::css
