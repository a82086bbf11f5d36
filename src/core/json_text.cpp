#include "core/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace core::json {

namespace {

// Lays out the shortest digits of a finite non-zero value the way the reply
// format wants it. `digits`/`exp10` describe d1.d2d3...e(exp10).
std::string layout(bool negative, std::string_view digits, int exp10, int max_plain) {
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // position of the decimal point
  std::string out;
  if (negative) out.push_back('-');
  if (k >= 0 && kk <= max_plain) {
    out.append(digits);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= max_plain) {
    out.append(digits.substr(0, static_cast<size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<size_t>(kk)));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
  return out;
}

template <class F>
std::string format_float(F v, int max_plain) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp10 = std::stoi(std::string(s.substr(e + 1)));
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return layout(negative, digits, exp10, max_plain);
}

void write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.append("null");
      break;
    case Json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_integer:
      out.append(std::to_string(v.get<int64_t>()));
      break;
    case Json::value_t::number_unsigned:
      out.append(std::to_string(v.get<uint64_t>()));
      break;
    case Json::value_t::number_float:
      out.append(format_f64(v.get<double>()));
      break;
    case Json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::binary:
      out.append("null");
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      break;
    }
  }
}

struct TooDeep {};

}  // namespace

std::string format_f64(double v) { return format_float(v, 16); }
std::string format_f32(float v) { return format_float(v, 13); }

void append_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string compact(const Json& v) {
  std::string out;
  write_value(out, v);
  return out;
}

Result<Json> parse(std::string_view text, int max_depth) {
  try {
    Json::parser_callback_t cb = [max_depth](int depth, Json::parse_event_t, Json&) {
      if (depth > max_depth) throw TooDeep{};
      return true;
    };
    return Json::parse(text.begin(), text.end(), cb);
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded");
  } catch (const Json::parse_error& e) {
    return fail(e.what());
  }
}

bool within_depth(const Json& v, int max_depth) {
  if (max_depth < 0) return false;
  if (v.is_array() || v.is_object()) {
    if (max_depth == 0) return false;
    for (const auto& e : v) {
      if (!within_depth(e, max_depth - 1)) return false;
    }
  }
  return true;
}

// ---- Writer ----

void Writer::before_value() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}
Writer& Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}
Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}
Writer& Writer::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}
Writer& Writer::i64(int64_t v) {
  before_value();
  out_.append(std::to_string(v));
  return *this;
}
Writer& Writer::u64(uint64_t v) {
  before_value();
  out_.append(std::to_string(v));
  return *this;
}
Writer& Writer::f64(double v) {
  before_value();
  out_.append(format_f64(v));
  return *this;
}
Writer& Writer::f32(float v) {
  before_value();
  out_.append(format_f32(v));
  return *this;
}
Writer& Writer::str(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}
Writer& Writer::value(const Json& v) {
  before_value();
  write_value(out_, v);
  return *this;
}

}  // namespace core::json
