/*
 * Turns JSON values into compact text and back. Reading runs the library's event parser through a
 * handler that counts depth and forwards to the library's tree builder, so a container past the
 * limit is refused before it is built. Writing has two paths, a recursive walk over a parsed value
 * and a writer fed call by call. Both append to one string and share the escaping and number
 * layout, so a double or a string gets the same text on either.
 */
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
  // For digits "15", exp10 = 2 gives k = 1 and kk = 3, written "150.0"; exp10 = 0 gives k = -1 and
  // kk = 1, written "1.5".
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
    // With exp10 = -3, "15" has kk = -2 and becomes "0.0015". The smallest power of ten kept plain
    // is 0.00001 (kk = -4); 1e-6 takes the exponent form.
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
  // Zero has no leading digit for the layout to place. Both zeros compare equal to 0, so the sign
  // bit is asked separately.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits for the type F. A float must therefore
  // not be widened first: 0.1f would come out as 0.10000000149011612.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  // stoi takes the exponent as to_chars writes it, with a plus sign or a leading zero, as in "+21"
  // or "-07".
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
        // One call per nesting level, so stack use grows with depth. The parser bounds it for text
        // read here; within_depth can test a value built another way.
        write_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // is_canonical relies on this sorted order when it lets stored text through unparsed.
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

}  // namespace

// The limit is the furthest decimal point still written plainly: 1e15 gives "1000000000000000.0"
// and 1e16 stays "1e16". For floats the change falls between 1e12 and 1e13.
std::string format_f64(double v) { return format_float(v, 16); }
std::string format_f32(float v) { return format_float(v, 13); }

namespace {

constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// True when one of the eight bytes of `w` may need an escape: below 0x20, a
// quote or a backslash. It may answer true for a word that needs none (a
// borrow across bytes); never false for one that does.
bool may_need_escape(uint64_t w) {
  // Subtracting one sets the high bit of a zero byte, and ~v drops bytes that had it set already.
  // The XOR below turns a matching character into such a zero byte.
  auto has_zero = [](uint64_t v) { return (v - kEachByte) & ~v & kHighBits; };
  return ((w - kEachByte * 0x20) & ~w & kHighBits) | has_zero(w ^ (kEachByte * '"')) |
         has_zero(w ^ (kEachByte * '\\'));
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const size_t n = s.size();
  size_t run = 0;  // start of the pending run of characters needing no escape
  size_t i = 0;
  while (i < n) {
    // Eight bytes at a time through text that needs no escape.
    if (n - i >= 8) {
      uint64_t w;
      // Copying the bytes avoids a misaligned read, as the text may start at any address.
      std::memcpy(&w, p + i, 8);
      if (!may_need_escape(w)) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Plain text is copied only when an escape interrupts it. The run then restarts after the
    // escaped byte, so two escapes in a row append an empty run between them.
    out.append(p + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

std::string compact(const Json& v) {
  std::string out;
  write_value(out, v);
  return out;
}

namespace {

// The parser's message with the quoted input dropped: it may hold a secret,
// and the text travels to logs and the front end. Position and kind stay.
std::string without_input(std::string_view message) {
  constexpr std::string_view kPrefix = "[json.exception.";
  if (message.starts_with(kPrefix)) {
    auto close = message.find("] ");
    if (close != std::string_view::npos) message.remove_prefix(close + 2);
  }
  // What follows the marker goes too. When it is absent, find gives npos and substr keeps the
  // whole message.
  auto quoted = message.find("; last read:");
  return std::string(message.substr(0, quoted));
}

// SAX handler that builds the value like the plain parser does and stops at
// the first container nested deeper than the limit, before building it.
class DepthLimitedSax {
 public:
  // The builder writes into `out` by reference, so `out` must outlive this handler.
  DepthLimitedSax(Json& out, int max_depth) : dom_(out, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  // The depth test comes first, and a false answer stops the parser before the builder hears of
  // the container.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(Json::string_t& k) {
    // Only names in the outermost object are kept. Inside a top-level array the depth is already 2
    // or more, so the name stays empty.
    if (depth_ == 1) top_key_ = k;
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    failure_.text = without_input(ex.what());
    return false;
  }

  ParseFailure take_failure() {
    // A refusal by depth does not pass through parse_error, so its text is set here. With a limit
    // of 2, {"a":[[1]]} is refused at the inner array, depth 3, and reports "a".
    if (too_deep_) {
      failure_.text = "recursion limit exceeded";
      failure_.too_deep = true;
      failure_.top_key = depth_ > 1 ? top_key_ : std::string();
    }
    return std::move(failure_);
  }

 private:
  bool enter() {
    if (++depth_ > max_depth_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string top_key_;
  ParseFailure failure_;
};

}  // namespace

std::expected<Json, ParseFailure> parse_detailed(std::string_view text, int max_depth) {
  Json out;
  DepthLimitedSax sax(out, max_depth);
  bool ok = false;
  try {
    // The parser is strict by default, so text left over after the first value is an error as
    // well.
    ok = Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const Json::exception& e) {
    // Some library errors are thrown rather than reported to the handler; they become an ordinary
    // failure here.
    return std::unexpected(ParseFailure{without_input(e.what()), false, {}});
  }
  if (!ok) {
    ParseFailure f = sax.take_failure();
    if (f.text.empty()) f.text = "invalid JSON text";
    return std::unexpected(std::move(f));
  }
  return out;
}

Result<Json> parse(std::string_view text, int max_depth) {
  auto r = parse_detailed(text, max_depth);
  if (!r) return fail(std::move(r.error().text));
  return std::move(*r);
}

bool within_depth(const Json& v, int max_depth) {
  if (max_depth < 0) return false;
  if (v.is_array() || v.is_object()) {
    // A scalar fits a limit of 0, while a container uses up one level: [[1]] needs 2. Stopping
    // here also bounds the recursion by the limit.
    if (max_depth == 0) return false;
    for (const auto& e : v) {
      if (!within_depth(e, max_depth - 1)) return false;
    }
  }
  return true;
}

// ---- Writer ----

void Writer::before_value() {
  // One flag serves nested containers too: opening clears it, and closing sets it because the
  // container was itself a value of its parent. Nothing checks that begin and end calls match, so
  // the caller must pair them.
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
  // Only the end of an object triggers this, so an array of plain values grows until an enclosing
  // object ends or the caller flushes. A block may stop inside an outer array; the comma flag
  // survives, so the next block starts with the comma.
  if (sink_ && out_.size() >= block_bytes_) flush();
  return *this;
}

void Writer::stream_to(std::function<void(std::string_view)> sink, size_t block_bytes) {
  sink_ = std::move(sink);
  block_bytes_ = block_bytes;
  // The spare quarter leaves room for the object that carries the text past the threshold.
  out_.reserve(block_bytes + block_bytes / 4);
}

void Writer::flush() {
  if (!sink_ || out_.empty()) return;
  // The view is valid only during the call, as the buffer is cleared next; a sink that needs the
  // text later must copy it.
  sink_(out_);
  out_.clear();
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
  // The value belongs right after the colon, so its own before_value must add no comma.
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
  // The longest 64-bit values take 20 characters, sign included. to_chars adds no terminator, so
  // the end pointer gives the length.
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  return *this;
}
Writer& Writer::u64(uint64_t v) {
  before_value();
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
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
Writer& Writer::raw(std::string_view json) {
  before_value();
  // The text is not checked: it must be exactly one complete JSON value, or the reply around it is
  // broken.
  out_.append(json);
  return *this;
}
Writer& Writer::value(const Json& v) {
  before_value();
  write_value(out_, v);
  return *this;
}

}  // namespace core::json
