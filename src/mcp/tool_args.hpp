#pragma once
// How tool handlers read their arguments: leniently. A value of the wrong
// type counts as absent and takes the default; integers are clamped.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mcp::args {

using Json = nlohmann::json;

// The member when `args` is an object that has it.
const Json* member(const Json& args, const char* key);
// A JSON integer within the signed 64-bit range; anything else is absent.
std::optional<int64_t> integer(const Json& args, const char* key);
int64_t integer_or(const Json& args, const char* key, int64_t def, int64_t lo, int64_t hi);
// The string's text when the member is a string.
std::optional<std::string> text(const Json& args, const char* key);
std::string text_or_empty(const Json& args, const char* key);
// True when the text is empty after trimming Unicode white space.
bool is_blank(const std::string& s);
// An integer read the same way from any JSON value.
std::optional<int64_t> as_integer(const Json& v);

}  // namespace mcp::args
