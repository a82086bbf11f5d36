/*
 * Produces the compact JSON of a context record and, when that exceeds the limit, cuts the scope's
 * selection text again and again until the record fits or no selection is left. A record without
 * such a string comes back whole, even when it is too long.
 */
#include "bridge/context_env.hpp"

#include "core/text.hpp"

namespace bridge {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" (C3 A9) counts as 1.
size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string context_env_text(const core::json::Json& context, size_t max_bytes) {
  std::string text = core::json::compact(context);
  if (text.size() <= max_bytes || !context.is_object()) return text;
  auto scope = context.find("scope");
  if (scope == context.end() || !scope->is_object()) return text;
  auto selection = scope->find("selectionText");
  if (selection == scope->end() || !selection->is_string()) return text;

  const std::string& whole = selection->get_ref<const std::string&>();
  core::json::Json trimmed = context;
  core::json::Json& trimmed_scope = trimmed["scope"];
  trimmed_scope["selectionTextLength"] = count_chars(whole);
  size_t keep = whole.size();
  for (;;) {
    // Cut by the excess (escapes can make the text longer than its bytes),
    // then check again.
    trimmed_scope["selectionText"] = std::string(core::text::utf8_prefix(whole, keep));
    text = core::json::compact(trimmed);
    if (text.size() <= max_bytes || keep == 0) return text;
    const size_t excess = text.size() - max_bytes;
    // The excess is at least 1 here, so each pass keeps fewer bytes and the loop ends: keep 100
    // with excess 30 tries 70 next. The comparison stops the unsigned subtraction from wrapping.
    keep = excess >= keep ? 0 : keep - excess;
  }
}

}  // namespace bridge
