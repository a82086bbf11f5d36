/*
 * Defines PrintTo for Value and Declaration, which gtest finds by argument-dependent lookup, so
 * both must stay in the namespace of those types. The Declaration overload calls the one for
 * Value.
 */
#pragma once
// Readable test failure output for CSS values and declarations.
#include <ostream>

#include "compiler/css/declaration.hpp"

namespace pellix::compiler::css {

inline void PrintTo(const Value& v, std::ostream* os) {
  *os << "Value{kind=" << static_cast<int>(v.kind);
  switch (v.kind) {
    case ValueKind::Color:
      *os << " rgba=" << int(v.color.r) << "," << int(v.color.g) << "," << int(v.color.b) << "," << int(v.color.a);
      break;
    case ValueKind::Length:
      *os << " unit=" << static_cast<int>(v.length.unit) << " value=" << v.length.value;
      break;
    case ValueKind::FontWeight: *os << " weight=" << v.font_weight; break;
    case ValueKind::FontFamily:
    case ValueKind::Keyword: *os << " text=\"" << v.text << "\""; break;
    case ValueKind::Invalid: break;
    // The cast prints a byte-sized code as a number; streamed directly it would come out as a
    // character.
    default: *os << " code=" << int(v.code);
  }
  *os << "}";
}

inline void PrintTo(const Declaration& d, std::ostream* os) {
  *os << d.property << ": ";
  PrintTo(d.value, os);
  if (d.important) *os << " !important";
}

}  // namespace pellix::compiler::css
