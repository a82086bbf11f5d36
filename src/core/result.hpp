#pragma once
// Errors travel as values: a result is either the value or one error text.
#include <expected>
#include <string>
#include <utility>

namespace core {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace core

// Propagates the error of an expression yielding core::Result/Status.
#define ZINTH_TRY(expr)                                        \
  do {                                                         \
    auto&& _zinth_r = (expr);                                  \
    if (!_zinth_r) return ::core::fail(std::move(_zinth_r).error()); \
  } while (0)

// Moves the value of a core::Result expression into `dst`, or propagates
// its error.
#define ZINTH_TRY_ASSIGN(dst, expr)                                  \
  do {                                                               \
    auto _zinth_v = (expr);                                          \
    if (!_zinth_v) return ::core::fail(std::move(_zinth_v).error()); \
    dst = std::move(*_zinth_v);                                      \
  } while (0)
