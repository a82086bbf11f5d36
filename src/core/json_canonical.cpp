#include "core/json_canonical.hpp"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <vector>

#include "core/text.hpp"

namespace core::json {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // A string starting at the quote; its raw contents (between the quotes)
  // into `raw`, and whether it holds an escape.
  bool string(std::string_view& raw, bool& escaped) {
    if (!take('"')) return false;
    const size_t start = i_;
    escaped = false;
    while (i_ < s_.size()) {
      // Eight plain characters at a time: no byte below 0x20, at or above
      // 0x80, nor a quote or a backslash.
      while (i_ + 8 <= s_.size()) {
        uint64_t w;
        std::memcpy(&w, s_.data() + i_, 8);
        constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        auto has_zero = [](uint64_t v) { return (v - ones) & ~v & highs; };
        const uint64_t special = (w & highs) | ((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) |
                                 has_zero(w ^ (ones * '\\'));
        if (special != 0) break;
        i_ += 8;
      }
      if (i_ >= s_.size()) break;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++i_;
        continue;
      }
      if (c == '"') {
        raw = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
        continue;
      }
      char32_t cp = 0;
      const size_t n = core::text::decode_utf8(s_, i_, cp);
      if (n == 0) return false;
      i_ += n;
    }
    return false;
  }

  bool number() {
    const size_t start = i_;
    bool negative = take('-');
    if (i_ >= s_.size() || !digit(s_[i_])) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size() || !digit(s_[i_])) return false;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !digit(s_[i_])) return false;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    const std::string_view token = s_.substr(start, i_ - start);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (is_float) {
      double v = 0;
      auto r = std::from_chars(first, last, v);
      return r.ec == std::errc() && r.ptr == last && format_f64(v) == token;
    }
    if (negative) {
      if (token == "-0") return false;  // read back as the integer 0
      int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      return r.ec == std::errc() && r.ptr == last;
    }
    uint64_t v = 0;
    auto r = std::from_chars(first, last, v);
    return r.ec == std::errc() && r.ptr == last;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() const { return i_ == s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool lower_hex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }

  // Only the escapes the writer produces: \" \\ \b \f \n \r \t and
  // \u00xx (lower-case) for the other control characters.
  bool escape() {
    if (i_ + 1 >= s_.size()) return false;
    const char e = s_[i_ + 1];
    if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      i_ += 2;
      return true;
    }
    if (e != 'u' || i_ + 6 > s_.size()) return false;
    const std::string_view hex = s_.substr(i_ + 2, 4);
    if (hex[0] != '0' || hex[1] != '0' || (hex[2] != '0' && hex[2] != '1') || !lower_hex(hex[3])) return false;
    const int code = (hex[2] - '0') * 16 + (digit(hex[3]) ? hex[3] - '0' : hex[3] - 'a' + 10);
    if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
    i_ += 6;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

struct Level {
  bool object;
  bool has_key;             // objects: a member was read before
  std::string_view last;    // objects: the previous member's raw name
};

}  // namespace

bool is_canonical(std::string_view text, int max_depth) {
  Scanner sc(text);
  std::vector<Level> stack;
  // Reads one value; containers push a level and are finished in the loop.
  for (;;) {
    // ---- a value ----
    const char c = sc.peek();
    bool opened = false;
    if (c == '{' || c == '[') {
      sc.take(c);
      if (static_cast<int>(stack.size()) + 1 > max_depth) return false;
      stack.push_back(Level{c == '{', false, {}});
      opened = true;
    } else if (c == '"') {
      std::string_view raw;
      bool escaped = false;
      if (!sc.string(raw, escaped)) return false;
    } else if (c == 't') {
      if (!sc.literal("true")) return false;
    } else if (c == 'f') {
      if (!sc.literal("false")) return false;
    } else if (c == 'n') {
      if (!sc.literal("null")) return false;
    } else {
      if (!sc.number()) return false;
    }

    // ---- after a value (or just inside a new container) ----
    for (;;) {
      if (stack.empty()) return sc.at_end();
      Level& top = stack.back();
      const char close = top.object ? '}' : ']';
      if (opened) {
        opened = false;
        if (sc.take(close)) {
          stack.pop_back();
          continue;
        }
      } else if (sc.take(',')) {
        // next member or element
      } else if (sc.take(close)) {
        stack.pop_back();
        continue;
      } else {
        return false;
      }
      if (top.object) {
        std::string_view name;
        bool escaped = false;
        if (sc.peek() != '"' || !sc.string(name, escaped)) return false;
        // Names with escapes are not compared raw; let the slow path decide.
        if (escaped) return false;
        if (top.has_key && !(top.last < name)) return false;
        top.has_key = true;
        top.last = name;
        if (!sc.take(':')) return false;
      }
      break;  // read the next value
    }
  }
}

}  // namespace core::json
