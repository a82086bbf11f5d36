/*
 * Turns single JSON values into C++ values, or into refusal texts that name the value found and
 * the type expected. Each reader checks the JSON kind first: a wrong kind gives "invalid type",
 * while an integer outside the target's range gives "invalid value". Both texts get their middle
 * part from found, which quotes strings through debug_string. Nothing here throws for a wrong
 * kind, because get is called only after the matching check.
 */
#include "core/args.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/json_text.hpp"

namespace core::args {

namespace {

// Debug form of a string: quotes and backslashes escaped, \n \r \t \0, other
// control or unprintable characters as \u{hex}; everything else verbatim.
std::string debug_string(const std::string& s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Multi-byte sequence (input is valid UTF-8): decode to test for C1 controls.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int j = 1; j < len && i + j < s.size(); ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    bool unprintable = (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
                       (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
                       (cp >= 0xE000 && cp <= 0xF8FF);
    if (unprintable) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      out.append(s, i, static_cast<size_t>(len));
    }
    // Steps over the whole sequence, so a continuation byte is never taken for a lead byte.
    i += static_cast<size_t>(len);
  }
  out += "\"";
  return out;
}

}  // namespace

std::string found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + core::json::format_f64(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_string(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Only the binary and discarded kinds reach this branch; they are named like null.
    default: return "null";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + found(v) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Result<std::string> text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<int64_t> i64(const Json& v) {
  // The unsigned test must come first: is_number_integer is also true for unsigned values, and
  // reading 9223372036854775808 as int64_t there would wrap to a negative number instead of being
  // refused.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail(invalid_value(v, "i64"));
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return fail(invalid_type(v, "i64"));
}

Result<int32_t> i32(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Compared at full width before narrowing, so 2147483648 is refused rather than turned into
    // -2147483648.
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return fail(invalid_value(v, "i32"));
    return static_cast<int32_t>(u);
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    // Signed values need both bounds, since a number_integer may hold a positive value when it was
    // built in code.
    if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
      return fail(invalid_value(v, "i32"));
    }
    return static_cast<int32_t>(x);
  }
  return fail(invalid_type(v, "i32"));
}

Result<bool> boolean(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Integers are accepted as well, so 1 and 1.0 read alike. Precision loss is not refused: 16777217
// becomes 16777216.
Result<float> f32(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<float>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<int64_t>());
  if (v.is_number_float()) return static_cast<float>(v.get<double>());
  return fail(invalid_type(v, "f32"));
}

// Integers beyond 2^53 may round here without an error.
Result<double> f64(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return fail(invalid_type(v, "f64"));
}

// The list stops at the first refused element and returns that element's text, without its index.
Result<std::vector<std::string>> text_list(const Json& v) { return list(v, text); }
Result<std::vector<float>> f32_list(const Json& v) { return list(v, f32); }

namespace detail {
// Used by read_record when an array is too short: an empty array for two fields ends in "with 2
// elements".
std::string length_text(std::string_view name, size_t n_fields) {
  return "struct " + std::string(name) + " with " + std::to_string(n_fields) +
         (n_fields == 1 ? " element" : " elements");
}
}  // namespace detail

}  // namespace core::args
