/*
 * Tests tokenize and the TokenStream that reads its list. The helper describe turns a token list
 * into one line of words, so whole sequences compare as strings, while the tests for numbers and
 * block bounds read the Token fields directly. A token that opens a block holds in block_end the
 * index of its closing token, or the list size when nothing closes it. The stream test then shows
 * that a block is stepped over as one unit.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "compiler/css/token_stream.hpp"
#include "compiler/css/tokenizer.hpp"

namespace pellix::compiler::css {
namespace {

// One word per token: kind, and its text or number where it has one; "ws"
// where white space came before a token.
std::string describe(const TokenList& list) {
  std::ostringstream out;
  for (const Token& t : list.tokens) {
    // The position is 0 until something has been written, so the separator goes between words and
    // not before the first.
    if (out.tellp() > 0) out << ' ';
    if (t.space_before) out << "ws ";
    // There is no default label, so a compiler that warns about unhandled enumerators will point
    // here when a kind is added.
    switch (t.kind) {
      case TokenKind::Ident: out << "ident(" << t.text << ")"; break;
      case TokenKind::Function: out << "fn(" << t.text << ")"; break;
      case TokenKind::AtKeyword: out << "at(" << t.text << ")"; break;
      // The flag tells a hash whose text would be a valid identifier, such as #abc, from one like
      // #123.
      case TokenKind::Hash: out << (t.hash_is_id ? "id#(" : "hash(") << t.text << ")"; break;
      case TokenKind::String: out << "str(" << t.text << ")"; break;
      case TokenKind::BadString: out << "badstr"; break;
      case TokenKind::Url: out << "url(" << t.text << ")"; break;
      case TokenKind::BadUrl: out << "badurl"; break;
      // A delimiter prints as its code point number, so a lone "#" becomes delim(35).
      case TokenKind::Delim: out << "delim(" << static_cast<std::uint32_t>(t.delim) << ")"; break;
      case TokenKind::Number: out << (t.is_integer ? "int(" : "num(") << t.number << ")"; break;
      case TokenKind::Percentage: out << "pct(" << t.number << ")"; break;
      case TokenKind::Dimension: out << "dim(" << t.number << "," << t.text << ")"; break;
      case TokenKind::Cdo: out << "cdo"; break;
      case TokenKind::Cdc: out << "cdc"; break;
      case TokenKind::Colon: out << ":"; break;
      case TokenKind::Semicolon: out << ";"; break;
      case TokenKind::Comma: out << ","; break;
      case TokenKind::OpenSquare: out << "["; break;
      case TokenKind::CloseSquare: out << "]"; break;
      case TokenKind::OpenParen: out << "("; break;
      case TokenKind::CloseParen: out << ")"; break;
      case TokenKind::OpenCurly: out << "{"; break;
      case TokenKind::CloseCurly: out << "}"; break;
    }
  }
  return out.str();
}

TEST(CssTokenizer, TokenKinds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A comment leaves neither a token nor a white space mark, yet it still separates a and b. With
  // no digits after the e, "1e" is a number with the unit e. A newline ends a string as badstr,
  // and the text after it is read afresh, so the last quote opens an empty string. One space after
  // a hex escape belongs to the escape: "\31 23" gives 123. The escapes for zero, a surrogate and
  // a value past 10FFFF each become U+FFFD.
  const Case cases[] = {
      {"color: red;", "ident(color) : ws ident(red) ;"},
      {"a/* note */b /**/ c", "ident(a) ident(b) ws ident(c)"},
      {"/* never closed", ""},
      {"12 1.5 -0 +3 .5 1e3 50% 2em 10\\% 1e-2px", "int(12) ws num(1.5) ws int(-0) ws int(3) ws num(0.5) ws num(1000) "
                                                 "ws pct(50) ws dim(2,em) ws dim(10,%) ws dim(0.01,px)"},
      {"1e", "dim(1,e)"},
      {"#abc #123 #-x #", "id#(abc) ws hash(123) ws id#(-x) ws delim(35)"},
      {"'a\\'b' \"x\\41 y\" 'line\nnext'", "str(a'b) ws str(xAy) ws badstr ws ident(next) str()"},
      {"'cont\\\nend' 'open", "str(contend) ws str(open)"},
      {"\\66 oo -moz-x --var \\31 23", "ident(foo) ws ident(-moz-x) ws ident(--var) ws ident(123)"},
      {"rgb( 1,2 ) url( a.png ) url(\"b.png\") url(a b)", "fn(rgb) ws int(1) , int(2) ws ) ws url(a.png) ws fn(url) "
                                                          "str(b.png) ) ws badurl"},
      {"@media @ -- --> <!-- !", "at(media) ws delim(64) ws ident(--) ws cdc ws cdo ws delim(33)"},
      {"é \xC3", "ident(é) ws ident(\xC3)"},
      {"\\0 \\110000 \\d800", "ident(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD)"},
      {"a\r\nb\fc", "ident(a) ws ident(b) ws ident(c)"},
  };
  for (const auto& c : cases) {
    TokenList list = tokenize(c.input);
    EXPECT_EQ(describe(list), c.expected) << "input: " << c.input;
  }
}

TEST(CssTokenizer, NumbersCarryIntegerValueAndFraction) {
  TokenList list = tokenize("99999999999 -7 50% 1e400");
  ASSERT_EQ(list.tokens.size(), 4u);
  // The text is beyond the int range, so int_value is clamped to the largest 32-bit value and does
  // not wrap.
  EXPECT_EQ(list.tokens[0].int_value, 2147483647);
  EXPECT_EQ(list.tokens[1].int_value, -7);
  EXPECT_DOUBLE_EQ(list.tokens[2].fraction(), 0.5);
  EXPECT_FALSE(list.tokens[3].is_integer);
  EXPECT_GT(list.tokens[3].number, 1e300);  // kept finite
}

TEST(CssTokenizer, BlocksKnowTheirClosingToken) {
  // Inside a paren block a "]" or "}" is an ordinary token.
  TokenList list = tokenize("f(a ] } [b]) {c");
  // The indices are f( 0, a 1, ] 2, } 3, [ 4, b 5, ] 6, ) 7, { 8 and c 9. The first "]" and the
  // "}" match no open block, so they close nothing.
  const auto& t = list.tokens;
  ASSERT_EQ(t[0].kind, TokenKind::Function);
  EXPECT_EQ(t[t[0].block_end].kind, TokenKind::CloseParen);
  EXPECT_EQ(t[0].block_end, 7u);
  EXPECT_EQ(t[4].block_end, 6u);  // [b]
  EXPECT_EQ(t[8].kind, TokenKind::OpenCurly);
  EXPECT_EQ(t[8].block_end, t.size());  // never closed
}

TEST(CssTokenizer, DeepNestingIsCutAtTheLimit) {
  // The curly block takes the first level, which leaves MAX_BLOCK_DEPTH - 1 for parens. The
  // closing parens and the later b{} lie behind the cut and yield no tokens.
  std::string deep = "a{";
  for (int i = 0; i < 100000; ++i) deep += "(";
  deep += "x";
  for (int i = 0; i < 100000; ++i) deep += ")";
  deep += "} b{}";
  TokenList list = tokenize(deep);
  // a, {, then 127 parens fit; everything after the opening that goes past
  // the limit is dropped, and the open blocks end with the list.
  EXPECT_EQ(list.tokens.size(), 2 + (MAX_BLOCK_DEPTH - 1));
  for (const Token& t : list.tokens) {
    if (t.opens_block()) {
      EXPECT_EQ(t.block_end, list.tokens.size());
    }
  }
}

TEST(CssTokenStream, StepsOverBlocksBoundsDeclarationsAndRestores) {
  TokenList list = tokenize("  a f( x ; y ) [z] ; b");
  TokenStream s(list);
  auto start = s.state();
  EXPECT_EQ(s.next()->text, "a");
  const Token* fn = s.next();
  ASSERT_EQ(fn->kind, TokenKind::Function);
  // Reads the function's content as a stream of its own, which returns nullptr before the closing
  // paren.
  TokenStream args = s.nested_block(*fn);
  EXPECT_EQ(args.next()->text, "x");
  EXPECT_EQ(args.next()->kind, TokenKind::Semicolon);
  EXPECT_EQ(args.next()->text, "y");
  EXPECT_EQ(args.next(), nullptr);
  // After a block opener the outer stream goes on behind the whole block, however much of it the
  // nested stream has read.
  EXPECT_EQ(s.next()->kind, TokenKind::OpenSquare);
  // The declaration bound: the ";" inside the function did not end it.
  s.reset(start);
  // The returned stream ends before the semicolon, while s itself moves past it, so the next token
  // of s is b.
  TokenStream decl = s.take_until_after(TokenKind::Semicolon);
  int count = 0;
  while (decl.next() != nullptr) ++count;
  EXPECT_EQ(count, 3);  // a, f(...), [z]
  EXPECT_EQ(s.next()->text, "b");
  EXPECT_TRUE(s.at_end());
}

}  // namespace
}  // namespace pellix::compiler::css
