/*
 * Looks up one named member of a JSON arguments object and converts it, folding a missing key and
 * a wrong type into the same empty result. The keyed readers all go through member(), so arguments
 * that are not an object read as if the key were missing.
 */
#include "mcp/tool_args.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace mcp::args {

const Json* member(const Json& args, const char* key) {
  // The pointer refers into `args`, so it is usable only while that value lives and is not
  // changed.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<int64_t> as_integer(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // 9223372036854775807 still passes; 9223372036854775808 is one too many and counts as absent
    // instead of wrapping to a negative number.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

std::optional<int64_t> integer(const Json& args, const char* key) {
  const Json* v = member(args, key);
  return v ? as_integer(*v) : std::nullopt;
}

int64_t integer_or(const Json& args, const char* key, int64_t def, int64_t lo, int64_t hi) {
  // The default is clamped as well: def 50 with hi 20 gives 20. `lo` must not exceed `hi`, or
  // std::clamp has undefined behaviour.
  return std::clamp(integer(args, key).value_or(def), lo, hi);
}

std::optional<std::string> text(const Json& args, const char* key) {
  const Json* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string text_or_empty(const Json& args, const char* key) { return text(args, key).value_or(""); }

bool is_blank(const std::string& s) { return core::text::trim_white_space(s).empty(); }

}  // namespace mcp::args
