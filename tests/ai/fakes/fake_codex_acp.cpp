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
//               anything more;
//   "adapter": "npm": initialize, authenticate and session/new (unless the
//               script gives them) answer like the adapter users install
//               from npm: it offers "chatgpt" and the env_var methods
//               "codex-api-key" (CODEX_API_KEY) and "openai-api-key"
//               (OPENAI_API_KEY); authenticate refuses an unknown method id
//               (-32602) and a key method whose variable is unset (-32000);
//               session/new asks for a login (-32000) after "chatgpt" unless
//               "loggedIn" is true.
// Without "adapter" the handshake is the old one: only "chatgpt" offered,
// every method accepted.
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

Json npm_methods() {
  return Json::parse(R"([
    {"id": "chatgpt", "name": "Login with ChatGPT"},
    {"id": "codex-api-key", "name": "Use CODEX_API_KEY", "type": "env_var", "vars": [{"name": "CODEX_API_KEY"}]},
    {"id": "openai-api-key", "name": "Use OPENAI_API_KEY", "type": "env_var", "vars": [{"name": "OPENAI_API_KEY"}]}
  ])");
}

bool is_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

Json refusal(int code, const std::string& message) { return {{"error", {{"code", code}, {"message", message}}}}; }

// The npm adapter's answer to `method`, or null to use the script's.
Json npm_answer(const std::string& method, const Json& msg, bool logged_in, std::string& authenticated) {
  if (method == "initialize") return {{"result", {{"protocolVersion", 1}, {"authMethods", npm_methods()}}}};
  if (method == "authenticate") {
    const std::string id = msg.value("params", Json::object()).value("methodId", "");
    if (id == "chatgpt") {
      authenticated = id;
      return {{"result", Json::object()}};
    }
    const char* var = id == "codex-api-key" ? "CODEX_API_KEY" : id == "openai-api-key" ? "OPENAI_API_KEY" : nullptr;
    if (var == nullptr) return refusal(-32602, "Invalid params: unknown auth method " + id);
    if (!is_set(var)) return refusal(-32000, std::string("Authentication required: ") + var + " is not set");
    authenticated = id;
    return {{"result", Json::object()}};
  }
  if (method == "session/new") {
    if (authenticated.empty() || (authenticated == "chatgpt" && !logged_in)) {
      return refusal(-32000, "Authentication required");
    }
    return nullptr;
  }
  return nullptr;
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
  Json given = Json::object();
  {
    std::ifstream in("codex_script.json");
    if (in) given = Json::parse(in);
    script.update(given);
  }
  const bool npm = script.value("adapter", "") == "npm";
  const bool logged_in = script.value("loggedIn", false);
  std::string authenticated;
  std::string line;
  while (std::getline(std::cin, line)) {
    {
      std::ofstream log("received.log", std::ios::app | std::ios::binary);
      log << line << "\n";
    }
    Json msg = Json::parse(line, nullptr, false);
    if (!msg.is_object() || !msg.contains("method") || !msg.contains("id")) continue;
    const std::string method = msg["method"].get<std::string>();
    Json entry = script.contains(method) ? script[method] : Json(nullptr);
    if (npm && !given.contains(method)) {
      if (Json own = npm_answer(method, msg, logged_in, authenticated); !own.is_null()) entry = own;
    }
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
