/*
 * Serves newline-delimited JSON-RPC over two C streams. run_loop takes a line from read_line,
 * filters and parses it, and hands the value to handle_message, which branches on the method name
 * and calls into the ServerSpec for tool work. Replies leave through write_line and are flushed
 * before the next line is read. No state passes from one message to the next, so a client that
 * skips initialize is still served.
 */
#include "mcp/runtime.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace mcp {

// The dump escapes line feeds inside strings, so the result is one physical line. The default
// error handler would throw on invalid UTF-8, and a bad byte from a tool would then end the loop.
std::string to_line(const Json& v) {
  // nlohmann's object type is an ordered map on std::string, so members are
  // already in ascending byte order.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_line(std::FILE* out, const Json& v) {
  std::string text = to_line(v);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), out);
  // A stream to a pipe is normally fully buffered; without the flush the client could wait for a
  // reply while the loop blocks on its next read.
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

// A top-level "error" member marks a failure, whatever its value, and has to be looked for before
// value is moved from. tool_error("x") becomes
// {"content":[],"isError":true,"structuredContent":{"error":"x"}}.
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
  // Stays empty when the member is missing or not a string, which ends in method_not_found if
  // there is an id.
  std::string method;
  if (auto it = msg.find("method"); it != msg.end() && it->is_string()) method = it->get<std::string>();
  const auto id_it = msg.find("id");
  // Presence counts, not the value: an explicit "id": null is answered.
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
    // The tool runs even when no reply is due. Bad params are not refused here; the tool then gets
    // an empty name or the arguments as sent.
    Json value = spec.call_tool(name, arguments);
    if (reply) write_response(out, id, wrap_tool_result(std::move(value)));
  } else if (has_id) {
    // Depends on has_id, not reply: an unknown method without an id stays unanswered even under
    // answer_without_id.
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
    // Tested before the append, so exactly cap bytes still fit: with cap 4, "abcd" is returned and
    // "abcde" is too long. A carriage return counts too, since it is removed later.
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

namespace {

// The value of the four hexadecimal digits at `at`, or -1.
int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string || c != '\\' || i + 1 >= text.size()) {
      if (c == '"') in_string = !in_string;
      out.push_back(c);
      ++i;
      continue;
    }
    if (text[i + 1] != 'u') {  // a two-character escape
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const int unit = hex4(text, i + 2);
    if (unit < 0) {  // malformed: left for the parser to refuse
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const int low = hex4(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append("\\ufffd");
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

// Lines refused here get no reply, not even a JSON-RPC error.
void run_loop(const ServerSpec& spec, std::FILE* in, std::FILE* out) {
  std::string line;
  bool too_long = false;
  while (read_line(in, line, too_long)) {
    if (too_long) continue;
    if (!core::text::is_valid_utf8(line)) continue;
    if (core::text::trim_white_space(line).empty()) continue;
    auto msg = core::json::parse(line);
    // A lone surrogate escape is read as U+FFFD and the call answered, not
    // dropped (the agent would wait for its own time-out).
    if (!msg && line.find("\\u") != std::string::npos) msg = core::json::parse(replace_lone_surrogates(line));
    if (!msg) continue;
    handle_message(spec, *msg, out);
  }
}

}  // namespace mcp
