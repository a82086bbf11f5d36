#pragma once
// The stdio message loop both tool servers run: one JSON-RPC message per
// line in, one compact line with byte-ordered members out, strictly in turn.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mcp {

using Json = nlohmann::json;

// Longest input line served; longer lines are read to their end and dropped.
inline constexpr size_t kMaxLineBytes = 16u * 1024 * 1024;
inline constexpr const char* kProtocolVersion = "2025-11-25";
inline constexpr const char* kServerVersion = "0.1.0";

struct ServerSpec {
  std::string name;  // serverInfo.name
  // The reader server answers the four methods even without an id (id null);
  // the thought server treats a message without an id as a notification.
  bool answer_without_id = false;
  std::function<Json()> tools_list;
  std::function<Json(const std::string& name, const Json& arguments)> call_tool;
};

// Compact text of `v`: no blanks, members in ascending byte order of their
// keys at every depth, UTF-8 as is (invalid bytes replaced).
std::string to_line(const Json& v);

// Writes the line and a line feed and flushes; failures are ignored.
void write_line(std::FILE* out, const Json& v);
void write_response(std::FILE* out, const Json& id, Json result);

// {"error": code}.
Json tool_error(std::string_view code);

// The "tools/call" result around a tool's value.
Json wrap_tool_result(Json value);

// Answers one parsed message, writing its reply lines (if any) to `out`.
void handle_message(const ServerSpec& spec, const Json& msg, std::FILE* out);

// The JSON text with each lone UTF-16 surrogate escape (a "\ud800" without
// its pair, or a pair's second half alone) written as "\ufffd", the way the
// front end reads them; everything else unchanged.
std::string replace_lone_surrogates(std::string_view text);

// Serves lines until `in` ends.
void run_loop(const ServerSpec& spec, std::FILE* in, std::FILE* out);

// Reads the next line (without its line feed and a carriage return before
// it). Returns false at end of input. `too_long` is set for a line longer
// than `cap` bytes, which is consumed and returned empty.
bool read_line(std::FILE* in, std::string& line, bool& too_long, size_t cap = kMaxLineBytes);

}  // namespace mcp
