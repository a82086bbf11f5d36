// A scripted Agent Client Protocol peer standing in for the Codex adapter
// in tests. It works in its working folder: `start.json` records its
// environment switches; every line it reads is appended to `received.log`;
// `codex_script.json` says how to answer each request method:
//   "<method>": an object merged into the reply ({"result": ...} or
//               {"error": ...}), or "silent" for no reply;
//   "session/prompt": {"before": [...], "reply": {...}, "after": [...]}:
//               messages written before and after the reply; a string is
//               written as it is, anything else as compact JSON;
//   "exitAfter": a method after whose reply the peer ends without reading
//               anything more.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

using Json = nlohmann::json;

namespace {

Json defaults() {
  return Json::parse(R"({
    "initialize": {"result": {"authMethods": [{"id": "chatgpt"}]}},
    "authenticate": {"result": {}},
    "session/new": {"result": {"sessionId": "session-1"}},
    "session/set_mode": {"result": {}},
    "session/prompt": {"reply": {"result": {"stopReason": "end_turn"}}}
  })");
}

void write(const Json& m) {
  if (m.is_string()) {
    std::cout << m.get<std::string>() << "\n";
  } else {
    std::cout << m.dump() << "\n";
  }
  std::cout << std::flush;
}

void reply(const Json& id, const Json& shape) {
  Json r = shape;
  r["jsonrpc"] = "2.0";
  r["id"] = id;
  write(r);
}

}  // namespace

int main() {
  {
    const char* a = std::getenv("CODEX_ACP_DISABLE_FS");
    const char* b = std::getenv("CODEX_DISABLE_FS");
    std::ofstream("start.json") << Json{{"CODEX_ACP_DISABLE_FS", a ? a : ""}, {"CODEX_DISABLE_FS", b ? b : ""}};
  }
  Json script = defaults();
  {
    std::ifstream in("codex_script.json");
    if (in) script.update(Json::parse(in));
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    {
      std::ofstream log("received.log", std::ios::app | std::ios::binary);
      log << line << "\n";
    }
    Json msg = Json::parse(line, nullptr, false);
    if (!msg.is_object() || !msg.contains("method") || !msg.contains("id")) continue;
    const std::string method = msg["method"].get<std::string>();
    const Json entry = script.contains(method) ? script[method] : Json(nullptr);
    if (entry.is_null() || entry == "silent") continue;
    if (method == "session/prompt") {
      for (const auto& m : entry.value("before", Json::array())) write(m);
      reply(msg["id"], entry["reply"]);
      for (const auto& m : entry.value("after", Json::array())) write(m);
    } else {
      reply(msg["id"], entry);
    }
    if (script.value("exitAfter", "") == method) return 0;
  }
  return 0;
}
