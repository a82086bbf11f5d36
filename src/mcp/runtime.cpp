#include "mcp/runtime.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace mcp {

std::string to_line(const Json& v) {
  // nlohmann's object type is an ordered map on std::string, so members are
  // already in ascending byte order.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_line(std::FILE* out, const Json& v) {
  std::string text = to_line(v);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void write_response(std::FILE* out, const Json& id, Json result) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  write_line(out, reply);
}

Json tool_error(std::string_view code) { return Json{{"error", std::string(code)}}; }

Json wrap_tool_result(Json value) {
  Json result = Json::object();
  result["content"] = Json::array();
  if (value.is_object() && value.contains("error")) result["isError"] = true;
  result["structuredContent"] = std::move(value);
  return result;
}

namespace {

Json initialize_result(const ServerSpec& spec) {
  return Json{{"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"protocolVersion", kProtocolVersion},
              {"serverInfo", {{"name", spec.name}, {"version", kServerVersion}}}};
}

Json initialized_notification() {
  return Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}};
}

}  // namespace

void handle_message(const ServerSpec& spec, const Json& msg, std::FILE* out) {
  if (!msg.is_object()) return;
  std::string method;
  if (auto it = msg.find("method"); it != msg.end() && it->is_string()) method = it->get<std::string>();
  const auto id_it = msg.find("id");
  const bool has_id = id_it != msg.end();
  const Json id = has_id ? *id_it : Json(nullptr);
  const bool reply = has_id || spec.answer_without_id;

  if (method == "initialize") {
    if (reply) write_response(out, id, initialize_result(spec));
    write_line(out, initialized_notification());
  } else if (method == "ping") {
    if (reply) write_response(out, id, Json::object());
  } else if (method == "tools/list") {
    if (reply) write_response(out, id, spec.tools_list());
  } else if (method == "tools/call") {
    Json params = nullptr;
    if (auto it = msg.find("params"); it != msg.end()) params = *it;
    std::string name;
    Json arguments = Json::object();
    if (params.is_object()) {
      if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
      if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
    }
    Json value = spec.call_tool(name, arguments);
    if (reply) write_response(out, id, wrap_tool_result(std::move(value)));
  } else if (has_id) {
    Json err = Json::object();
    err["error"] = {{"code", -32601}, {"message", "method_not_found"}};
    err["id"] = id;
    err["jsonrpc"] = "2.0";
    write_line(out, err);
  }
}

bool read_line(std::FILE* in, std::string& line, bool& too_long, size_t cap) {
  line.clear();
  too_long = false;
  bool any = false;
  for (;;) {
    int c = getc_unlocked(in);
    if (c == EOF) {
      if (std::ferror(in) && !std::feof(in)) {
        // A failing read that is not the end: give up on the stream.
        return any;
      }
      break;
    }
    any = true;
    if (c == '\n') break;
    if (too_long) continue;
    if (line.size() >= cap) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void run_loop(const ServerSpec& spec, std::FILE* in, std::FILE* out) {
  std::string line;
  bool too_long = false;
  while (read_line(in, line, too_long)) {
    if (too_long) continue;
    if (!core::text::is_valid_utf8(line)) continue;
    if (core::text::trim_white_space(line).empty()) continue;
    auto msg = core::json::parse(line);
    if (!msg) continue;
    handle_message(spec, *msg, out);
  }
}

}  // namespace mcp
