#pragma once
// Reading a range of tokens the way the CSS parsers do: a saved position restorable after a failed attempt, and blocks
// (functions and brackets) read as one token whose contents are a nested
// stream of their own.
#include <cstdint>

#include "compiler/css/tokenizer.hpp"

namespace pellix::compiler::css {

class TokenStream {
 public:
  // Every token of the list.
  explicit TokenStream(const TokenList& list);
  // Tokens [begin, end) of the list; `end` is clamped to the list's size.
  TokenStream(const TokenList& list, std::uint32_t begin, std::uint32_t end);

  using State = std::uint32_t;

  // The next token, or nullptr at the end. A token that opens a block is
  // returned and its whole block stepped over; read its contents through
  // nested_block(). (The token list holds no white space or comments.)
  const Token* next();
  // The next token without moving.
  const Token* peek() const;

  State state() const { return pos_; }
  void reset(State s) { pos_ = s; }

  // True when no token is left.
  bool at_end() const { return pos_ >= end_; }

  // The contents of the block opened by `opener` (a token of this stream's
  // list that opens a block), up to its closing token.
  TokenStream nested_block(const Token& opener) const;

  // The rest of this stream up to (not including) the next top-level token
  // of `kind`, or to the end; this stream moves past that token. Used to
  // bound a declaration at its ";".
  TokenStream take_until_after(TokenKind kind);

  const TokenList& list() const { return *list_; }
  std::uint32_t position() const { return pos_; }
  std::uint32_t end() const { return end_; }

 private:
  const Token* step();

  const TokenList* list_;
  std::uint32_t pos_;
  std::uint32_t end_;
};

}  // namespace pellix::compiler::css
