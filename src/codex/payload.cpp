/*
 * Converts between the front end's start payload and what the agent expects. parse_payload checks
 * the JSON into a typed record and stops at the first failure; build_mcp_servers and build_prompt
 * then shape that record into the parameters of session/new and session/prompt. select_auth_method
 * works on the agent's initialize reply instead and weighs the offered methods against the
 * environment. Nothing is kept between calls.
 */
#include "codex/payload.hpp"

#include <cstdlib>
#include <iterator>

#include "bridge/tool_servers.hpp"
#include "core/args.hpp"
#include "core/text.hpp"

namespace codex {

using namespace core::args;
namespace fs = std::filesystem;

// The tag is read first and decides which members are required; others are ignored.
// {"type":"image","text":"x"} therefore fails on the missing mediaType.
core::Result<CodexPromptBlock> CodexPromptBlock::from_json(const Json& v) {
  if (!v.is_object()) return core::fail(invalid_type(v, "internally tagged enum CodexPromptBlock"));
  auto type = v.find("type");
  if (type == v.end()) return core::fail(missing_field("type"));
  auto tag = core::args::text(*type);
  if (!tag) return core::fail(tag.error());
  CodexPromptBlock b;
  auto required_text = [&v](const char* key, std::string& out) -> core::Status {
    auto it = v.find(key);
    if (it == v.end()) return core::fail(missing_field(key));
    return into(out, core::args::text(*it));
  };
  if (*tag == "text") {
    b.kind = Kind::Text;
    if (auto r = required_text("text", b.text); !r) return core::fail(r.error());
  } else if (*tag == "image") {
    b.kind = Kind::Image;
    if (auto r = required_text("mediaType", b.media_type); !r) return core::fail(r.error());
    if (auto r = required_text("dataBase64", b.data_base64); !r) return core::fail(r.error());
  } else {
    return core::fail("unknown variant `" + *tag + "`, expected `text` or `image`");
  }
  return b;
}

core::Result<CodexBridgePayload> CodexBridgePayload::from_json(const Json& v) {
  using R = CodexBridgePayload;
  static const Field<R> kFields[] = {
      {"prompt", Required, [](R& r, const Json& j) { return into(r.prompt, text(j)); }},
      {"promptBlocks", Optional,
       [](R& r, const Json& j) { return into(r.prompt_blocks, list(j, CodexPromptBlock::from_json)); }},
      {"tolvanReaderMcp", Optional, [](R& r, const Json& j) { return into(r.tolvan_reader_mcp, any(j)); }},
      {"tolvanThoughtMcp", Optional, [](R& r, const Json& j) { return into(r.tolvan_thought_mcp, any(j)); }},
  };
  return read_record<R>(v, "CodexBridgePayload", kFields);
}

core::Result<CodexBridgePayload> parse_payload(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return core::fail(std::move(parsed).error());
  return CodexBridgePayload::from_json(*parsed);
}

Json env_entry(std::string_view name, std::string_view value) {
  return Json{{"name", std::string(name)}, {"value", std::string(value)}};
}

core::Result<Json> build_mcp_servers(const CodexBridgePayload& payload, const core::AppState& state,
                                     const fs::path& agent) {
  // The run's context records, in the order of bridge::kToolServers.
  const std::optional<Json>* contexts[] = {&payload.tolvan_reader_mcp, &payload.tolvan_thought_mcp};
  // Contexts and servers are paired by index. This catches a server added on one side only, but
  // not a changed order.
  static_assert(std::size(contexts) == std::size(bridge::kToolServers));
  Json list = Json::array();
  for (size_t i = 0; i < std::size(contexts); ++i) {
    // With no context at all the list stays an empty array, which session/new still receives.
    if (!*contexts[i]) continue;
    const auto& server = bridge::kToolServers[i];
    auto launch = bridge::tool_server_launch(server, **contexts[i], state, agent);
    if (!launch) return core::fail(std::move(launch).error());
    // Here the environment is an array of name and value objects, unlike the plain object in the
    // Claude start line.
    Json env = Json::array();
    for (const auto& [name, value] : launch->env) env.push_back(env_entry(name, value));
    list.push_back(Json{
        {"name", server.name},
        {"command", std::move(launch->command)},
        {"args", Json::array()},
        {"env", std::move(env)},
    });
  }
  return list;
}

std::optional<Json> prompt_block_to_acp(const CodexPromptBlock& block) {
  if (block.kind == CodexPromptBlock::Kind::Image) {
    return Json{{"type", "image"}, {"mimeType", block.media_type}, {"data", block.data_base64}};
  }
  auto trimmed = core::text::trim_white_space(block.text);
  // A text block of nothing but white space is dropped; image blocks are passed on without such a
  // check.
  if (trimmed.empty()) return std::nullopt;
  return Json{{"type", "text"}, {"text", std::string(trimmed)}};
}

Json build_prompt(const CodexBridgePayload& payload) {
  Json out = Json::array();
  // The plain prompt always yields exactly one block, even if trimming leaves it empty. Given
  // blocks replace it entirely, so a list of only blank texts yields an empty array.
  if (!payload.prompt_blocks) {
    out.push_back(Json{{"type", "text"}, {"text", std::string(core::text::trim_white_space(payload.prompt))}});
    return out;
  }
  for (const auto& b : *payload.prompt_blocks) {
    if (auto acp = prompt_block_to_acp(b)) out.push_back(std::move(*acp));
  }
  return out;
}

std::optional<std::string> process_env_lookup(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // An unset variable gives none and an empty one gives an empty string; all_set accepts neither.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

namespace {

// The variables an env_var method wants set; none when it names none.
std::vector<std::string> method_variables(const Json& method) {
  std::vector<std::string> names;
  if (auto vars = method.find("vars"); vars != method.end() && vars->is_array()) {
    for (const auto& v : *vars) {
      if (!v.is_object()) continue;
      auto optional = v.find("optional");
      // Only a literal true makes a variable optional; any other value leaves it required.
      if (optional != v.end() && optional->is_boolean() && optional->get<bool>()) continue;
      auto name = v.find("name");
      if (name != v.end() && name->is_string() && !name->get<std::string>().empty()) {
        names.push_back(name->get<std::string>());
      }
    }
  }
  // Adds to the names from `vars` rather than replacing them: `vars` with A and an optional B,
  // plus varName C, gives A and C.
  if (auto name = method.find("varName"); name != method.end() && name->is_string() && !name->get<std::string>().empty()) {
    names.push_back(name->get<std::string>());
  }
  return names;
}

bool all_set(const std::vector<std::string>& names, const EnvLookup& env) {
  // Without this, a method that names no variable would pass the loop unchecked and count as
  // configured.
  if (names.empty()) return false;
  for (const auto& n : names) {
    auto v = env(n);
    if (!v || v->empty()) return false;
  }
  return true;
}

}  // namespace

std::string select_auth_method(const Json& reply, const EnvLookup& env) {
  std::vector<const Json*> methods;
  if (reply.is_object()) {
    auto result = reply.find("result");
    if (result != reply.end() && result->is_object()) {
      auto list = result->find("authMethods");
      if (list != result->end() && list->is_array()) {
        for (const auto& m : *list) {
          if (!m.is_object()) continue;
          auto id = m.find("id");
          // Keeps pointers into `reply`, which outlives them. Only entries with a non-empty string
          // id get in, which id_of relies on when it reads the id without a check.
          if (id != m.end() && id->is_string() && !id->get<std::string>().empty()) methods.push_back(&m);
        }
      }
    }
  }
  auto id_of = [](const Json* m) { return (*m)["id"].get<std::string>(); };
  // Each pass covers the whole list, so preference beats the agent's order: "apikey", then an
  // env_var method whose variables are all set, then "chatgpt". An offer of "chatgpt" followed by
  // a configured env_var method selects the latter.
  for (const Json* m : methods) {
    if (id_of(m) == "apikey") return "apikey";
  }
  for (const Json* m : methods) {
    auto type = m->find("type");
    if (type == m->end() || !type->is_string() || type->get<std::string>() != "env_var") continue;
    if (all_set(method_variables(*m), env)) return id_of(m);
  }
  for (const Json* m : methods) {
    if (id_of(m) == "chatgpt") return "chatgpt";
  }
  // An offer without usable entries falls back to "chatgpt". An offer in which nothing matched
  // gives "custom_provider", for which the handshake sends no session/set_mode.
  return methods.empty() ? "chatgpt" : "custom_provider";
}

}  // namespace codex
