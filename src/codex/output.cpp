/*
 * Reads the agent's JSON lines and sorts them by shape: replies go to the request waiting in
 * start, or become the closing event if they answer the prompt; the agent's requests are answered
 * on its input; session updates become assistant events. CodexRun holds what must outlast a single
 * line: the answer text gathered from chunks for the final event, and the tool names that a later
 * result refers to by call id. Each of the two has its own lock.
 */
#include "codex/output.hpp"

#include <limits>

#include "core/line_reader.hpp"
#include "core/text.hpp"

namespace codex {

namespace {

// A JSON integer that fits a signed 64-bit integer.
std::optional<int64_t> integer_id(const Json& v) {
  // Unsigned values are tested first because is_number_integer accepts them too.
  // 9223372036854775808, one above the signed maximum, gives none instead of turning negative.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The pointer leads into `v` and is valid only while `v` lives unchanged. Null for a non-object as
// well as for a missing key, so lookups can be chained.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& v, const char* key) {
  const Json* m = member(v, key);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

core::Status answer_agent_request(bridge::StdinPipe& input, const Json& id, const std::string& method,
                                  const Json& message) {
  if (method == "session/request_permission") {
    // Stands unless a usable reject option is found, so missing params or malformed options also
    // end as cancelled.
    Json outcome = {{"outcome", "cancelled"}};
    const Json* params = member(message, "params");
    const Json* options = params != nullptr ? member(*params, "options") : nullptr;
    if (options != nullptr && options->is_array()) {
      for (const auto& option : *options) {
        const std::string* kind = string_member(option, "kind");
        // A substring match, so "reject_once" and "reject_always" both count. The first such
        // option decides: if it has no string optionId, the search still stops and the request is
        // cancelled.
        if (kind == nullptr || kind->find("reject") == std::string::npos) continue;
        if (const std::string* option_id = string_member(option, "optionId")) {
          outcome = {{"outcome", "selected"}, {"optionId", *option_id}};
        }
        break;
      }
    }
    return write_message(input, {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"outcome", outcome}}}});
  }
  return write_message(input, {{"jsonrpc", "2.0"},
                               {"id", id},
                               {"error", {{"code", -32601}, {"message", "method not found"}}}});
}

std::string tool_name_from_title(std::string_view title) {
  std::string_view t = core::text::trim_white_space(title);
  // The first word: up to the first white-space character.
  size_t end = 0;
  while (end < t.size()) {
    char32_t cp = 0;
    size_t n = core::text::decode_utf8(t, end, cp);
    // Bytes that do not decode are stepped over one at a time and stay in the word; without the
    // step the loop would not end.
    if (n == 0) {
      ++end;
      continue;
    }
    if (core::text::is_white_space(cp)) break;
    end += n;
  }
  std::string word(t.substr(0, end));
  size_t dot = word.find('.');
  if (dot == std::string::npos) return word;
  // Only the first dot splits: "docs.page.get now" gives the word "docs.page.get" and then
  // "mcp__docs__page.get". A title without a dot in its first word, such as "Read file", gives
  // "Read".
  return "mcp__" + word.substr(0, dot) + "__" + word.substr(dot + 1);
}

std::optional<std::string> lookup_tool_name(CodexRun& run, const std::string& call_id) {
  std::lock_guard lock(run.names_mu);
  auto it = run.tool_names.find(call_id);
  if (it == run.tool_names.end()) return std::nullopt;
  return it->second;
}

std::optional<Json> map_session_update(const Json& message, CodexRun& run) {
  const Json* params = member(message, "params");
  const Json* update = params != nullptr ? member(*params, "update") : nullptr;
  const std::string* kind = update != nullptr ? string_member(*update, "sessionUpdate") : nullptr;
  if (kind == nullptr) return std::nullopt;

  if (*kind == "agent_message_chunk") {
    const Json* content = member(*update, "content");
    if (content == nullptr) return std::nullopt;
    const std::string* type = string_member(*content, "type");
    const std::string* text = string_member(*content, "text");
    if (type == nullptr || *type != "text" || text == nullptr) return std::nullopt;
    {
      std::lock_guard lock(run.answer_mu);
      // Only the kept copy is capped; the delta event below carries the full text. With a cap of
      // 10 and 8 bytes stored, at most 2 more are added.
      if (run.answer.size() < run.max_answer) {
        run.answer.append(core::text::utf8_prefix(*text, run.max_answer - run.answer.size()));
      }
    }
    return Json{{"type", "assistant.delta"}, {"delta", *text}};
  }
  if (*kind == "tool_call") {
    const std::string* call_id = string_member(*update, "toolCallId");
    if (call_id == nullptr) return std::nullopt;
    const std::string* title = string_member(*update, "title");
    std::string tool = tool_name_from_title(title != nullptr ? std::string_view(*title) : "Tool");
    {
      std::lock_guard lock(run.names_mu);
      // A full map gives up its first entry, which need not be the oldest, to make room for a new
      // id; a known id is just overwritten. A result for an evicted call is later reported under
      // the name "tool".
      if (run.tool_names.size() >= kMaxToolNames && !run.tool_names.contains(*call_id)) {
        run.tool_names.erase(run.tool_names.begin());
      }
      run.tool_names[*call_id] = tool;
    }
    const Json* raw_input = member(*update, "rawInput");
    // Listeners can rely on an object here, whatever the agent sent as input.
    Json args = raw_input != nullptr && raw_input->is_object() ? *raw_input : Json::object();
    return Json{{"type", "assistant.tool_call"},
                {"call", {{"callId", *call_id}, {"tool", tool}, {"args", std::move(args)}}}};
  }
  if (*kind == "tool_call_update") {
    const std::string* call_id = string_member(*update, "toolCallId");
    const std::string* status = string_member(*update, "status");
    if (call_id == nullptr || status == nullptr) return std::nullopt;
    // Updates on a call still in progress produce no event; only the two end states do.
    if (*status != "completed" && *status != "failed") return std::nullopt;
    const bool ok = *status == "completed";
    const Json* raw_output = member(*update, "rawOutput");
    Json result = {
        {"callId", *call_id},
        {"tool", lookup_tool_name(run, *call_id).value_or("tool")},
        {"ok", ok},
        {"result", raw_output != nullptr ? *raw_output : Json(nullptr)},
        {"error", ok ? Json(nullptr) : Json("tool_failed")},
    };
    return Json{{"type", "assistant.tool_result"}, {"result", std::move(result)}};
  }
  return std::nullopt;
}

// The final text is the copy gathered from the chunks, up to the cap; the reply's own result is
// not read. An error reply drops that text and reports only the message.
std::optional<Json> map_prompt_result(const Json& reply, CodexRun& run) {
  if (auto err = rpc_error(reply)) return Json{{"type", "assistant.error"}, {"message", err->message}};
  std::string answer;
  {
    std::lock_guard lock(run.answer_mu);
    answer = run.answer;
  }
  return Json{{"type", "assistant.final"}, {"answerMarkdown", std::move(answer)}};
}

void emit_event(const bridge::Emit& emit, const std::string& event_name, const Json& event) {
  bridge::emit_line(emit, event_name, core::json::compact(event));
}

void read_agent_output(const std::shared_ptr<bridge::RunTable>& table, const bridge::Emit& emit,
                       const std::string& run_id, core::Fd output, core::Fd exited,
                       const std::shared_ptr<CodexRun>& run) {
  const std::string name = table->event_name(run_id);
  {
    core::LineReader reader(output.get(), table->max_line, exited.get());
    std::string line;
    while (reader.next(line) == core::LineReader::Status::Line) {
      // Invalid UTF-8 ends the run, whereas a valid line that is not a JSON object is merely
      // skipped.
      if (!core::text::is_valid_utf8(line)) break;
      auto parsed = core::json::parse(line);
      if (!parsed || !parsed->is_object()) continue;
      const Json& msg = *parsed;
      const Json* id = member(msg, "id");
      // Presence counts, not the value: a reply with "result": null is still a reply.
      const bool is_reply = member(msg, "result") != nullptr || member(msg, "error") != nullptr;
      const std::optional<int64_t> int_id = id != nullptr ? integer_id(*id) : std::nullopt;
      const std::string* method = string_member(msg, "method");

      // Both sides number their own requests, so ids may coincide: a message with id 3 and a
      // result answers our request 3, one with id 3 and a method is the agent's own request.
      if (int_id && is_reply) {
        if (*int_id == run->prompt_id.load()) {
          if (auto event = map_prompt_result(msg, *run)) emit_event(emit, name, *event);
        } else {
          // `msg`, `id` and `method` point into *parsed and must not be used after this move.
          run->deliver(*int_id, std::move(*parsed));
        }
      } else if (id != nullptr && (int_id || id->is_string()) && !is_reply && method != nullptr) {
        (void)answer_agent_request(*run->input, *id, *method, msg);
      } else if (method != nullptr && *method == "session/update") {
        if (auto event = map_session_update(msg, *run)) emit_event(emit, name, *event);
      }
    }
  }
  // The line reader works on these descriptors and has left its scope by now, so they can be
  // closed.
  output.reset();
  exited.reset();
  // No reply can arrive any more, so open requests are closed before the run is removed and
  // reported as done.
  run->close_pending();
  bridge::finish_run(*table, emit, run_id);
}

}  // namespace codex
