#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "commands/modules.hpp"
#include "commands/table.hpp"

namespace commands {

namespace {

std::string trim_lower(std::string s) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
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
      std::string s = trim_lower(v);
      if (s == "1" || s == "on" || s == "yes" || s == "true") return core::fail("devtools_not_compiled");
    }
    return core::fail("devtools_disabled");
  });
}

}  // namespace commands
