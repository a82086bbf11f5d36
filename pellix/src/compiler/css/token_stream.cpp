#include "compiler/css/token_stream.hpp"

#include <algorithm>

namespace pellix::compiler::css {

TokenStream::TokenStream(const TokenList& list)
    : list_(&list), pos_(0), end_(static_cast<std::uint32_t>(list.tokens.size())) {}

TokenStream::TokenStream(const TokenList& list, std::uint32_t begin, std::uint32_t end)
    : list_(&list),
      pos_(0),
      end_(std::min<std::uint32_t>(end, static_cast<std::uint32_t>(list.tokens.size()))) {
  pos_ = std::min(begin, end_);
}

// Returns the token at pos_ and moves past it, past its whole block when it
// opens one.
const Token* TokenStream::step() {
  if (pos_ >= end_) return nullptr;
  const Token* t = &list_->tokens[pos_];
  if (t->opens_block()) {
    // The closing token is part of the block; an unclosed block runs to the
    // end of this stream.
    std::uint32_t after = t->block_end >= end_ ? end_ : t->block_end + 1;
    pos_ = std::max(after, pos_ + 1);
  } else {
    ++pos_;
  }
  return t;
}

const Token* TokenStream::next() { return step(); }

const Token* TokenStream::peek() const {
  return pos_ < end_ ? &list_->tokens[pos_] : nullptr;
}

TokenStream TokenStream::nested_block(const Token& opener) const {
  const auto& toks = list_->tokens;
  auto index = static_cast<std::uint32_t>(&opener - toks.data());
  if (index >= toks.size() || !opener.opens_block()) return TokenStream(*list_, 0, 0);
  std::uint32_t close = std::min(opener.block_end, end_);
  return TokenStream(*list_, index + 1, std::max(close, index + 1));
}

TokenStream TokenStream::take_until_after(TokenKind kind) {
  std::uint32_t begin = pos_;
  while (pos_ < end_) {
    std::uint32_t here = pos_;
    const Token* t = step();
    if (t->kind == kind) return TokenStream(*list_, begin, here);
  }
  return TokenStream(*list_, begin, end_);
}

}  // namespace pellix::compiler::css
