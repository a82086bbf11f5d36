// The large functions of a program linked without them (table.hpp): each
// loads the module on first use and calls its copy.
#include <iostream>

#include "core/text.hpp"
#include "extras/table.hpp"
#include "search/text.hpp"

namespace library::commands {

// Arguments pass through unchanged. A module that cannot be loaded fails the whole import before a
// single path is looked at, and because table() keeps its first result, later calls in this
// process get the same error.
core::Result<ImportLists> import_books(const ProgressSink& emit, const std::filesystem::path& library_dir,
                                       const std::filesystem::path& books_dir, const std::filesystem::path& db_path,
                                       const std::vector<std::string>& paths, const std::string& job_id,
                                       ImportTimings* timings) {
  auto t = extras::table();
  if (!t) return core::fail(t.error());
  return (*t)->import_books(emit, library_dir, books_dir, db_path, paths, job_id, timings);
}

}  // namespace library::commands

namespace search::repo {

// Three outcomes: an error, an empty optional for text without Han characters, or what the
// module's segmenter answers. The first test runs on this side, so a query such as "history" still
// works when the module cannot be loaded.
core::Result<std::optional<std::vector<std::string>>> segment_han(std::string_view text) {
  // Text without Han characters needs no segmenter, nor the module.
  if (!contains_han(text)) return std::optional<std::vector<std::string>>{};
  auto t = extras::table();
  if (!t) return core::fail(t.error());
  return (*t)->segment_han(text);
}

}  // namespace search::repo

namespace roam {

// The return type has no room for an error, so a failed load is written to stderr on each call and
// the text is trimmed by the core helper instead.
std::string trim_unicode(std::string_view s) {
  auto t = extras::table();
  if (t) return (*t)->trim_unicode(s);
  std::cerr << t.error() << '\n';
  return std::string(core::text::trim_white_space(s));
}

// Without the module only A to Z are lowered. Bytes of multi-byte characters fall outside that
// range and stay as they are: "ÄB" becomes "Äb".
std::string to_lower_unicode(std::string_view s) {
  auto t = extras::table();
  if (t) return (*t)->to_lower_unicode(s);
  std::cerr << t.error() << '\n';
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace roam

namespace mcp {

core::Result<QueryEmbedding> embed_query(const std::optional<VectorEndpointSettings>& endpoint, std::string_view text,
                                         const EmbedPolicy& policy) {
  auto t = extras::table();
  if (!t) return core::fail(t.error());
  return (*t)->embed_query(endpoint, text, policy);
}

}  // namespace mcp

namespace app_kv::secret_box {

// No fallback here: without the module the caller gets an error, not the clear text handed back as
// if it were protected.
core::Result<std::string> protect(std::string_view key_name, std::string_view clear_json) {
  auto t = extras::table();
  if (!t) return core::fail(t.error());
  return (*t)->protect_secret(key_name, clear_json);
}

core::Result<std::string> unprotect(std::string_view key_name, std::string_view stored) {
  auto t = extras::table();
  if (!t) return core::fail(t.error());
  return (*t)->unprotect_secret(key_name, stored);
}

}  // namespace app_kv::secret_box
