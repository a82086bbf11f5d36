#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/modules.hpp"
#include "commands/table.hpp"

namespace commands {

namespace {

// Decodes one UTF-8 sequence at `i`; false for invalid input.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The value trimmed of white space at both ends and lower-cased; none when
// it is not valid UTF-8. Only ASCII letters are lowered: no other letter
// lowers to one of the ASCII words compared against.
std::optional<std::string> trim_lower(std::string_view s) {
  std::vector<std::pair<size_t, char32_t>> cps;  // byte offset, code point
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t cp = 0;
    if (!next_code_point(s, i, cp)) return std::nullopt;
    cps.emplace_back(at, cp);
  }
  size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b].second)) ++b;
  while (e > b && is_white_space(cps[e - 1].second)) --e;
  size_t from = b < cps.size() ? cps[b].first : s.size();
  size_t to = e < cps.size() ? cps[e].first : s.size();
  std::string out(s.substr(from, to - from));
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string greeting(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from C++!";
}

void register_shell_commands(Table& t) {
  t.set("greet", Runs::Main, [](const Payload& p, const Context&) -> Reply {
    auto name = arg(p, "greet", "name", core::args::text);
    if (!name) return core::fail(name.error());
    core::json::Writer w;
    w.str(greeting(*name));
    return w.take();
  });
  t.set("open_devtools", Runs::Main, [](const Payload&, const Context&) -> Reply {
    const char* v = std::getenv("ZINTH_DEBUG");
    if (v != nullptr) {
      auto s = trim_lower(v);
      if (s && (*s == "1" || *s == "on" || *s == "yes" || *s == "true")) return core::fail("devtools_not_compiled");
    }
    return core::fail("devtools_disabled");
  });
}

}  // namespace commands
