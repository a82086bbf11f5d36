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
#include "core/text.hpp"

namespace commands {

namespace {

// The value trimmed of white space at both ends and lower-cased; none when
// it is not valid UTF-8. Only ASCII letters are lowered: no other letter
// lowers to one of the ASCII words compared against.
std::optional<std::string> trim_lower(std::string_view s) {
  std::vector<std::pair<size_t, char32_t>> cps;  // byte offset, code point
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t cp = 0;
    const size_t len = core::text::decode_utf8(s, i, cp);
    if (len == 0) return std::nullopt;
    i += len;
    cps.emplace_back(at, cp);
  }
  size_t b = 0, e = cps.size();
  while (b < e && core::text::is_white_space(cps[b].second)) ++b;
  while (e > b && core::text::is_white_space(cps[e - 1].second)) --e;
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
