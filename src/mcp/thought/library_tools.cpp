// The library and annotation tools: scope, book list, the annotation walk
// and keyword search over highlights and notes.
#include <algorithm>
#include <unordered_map>

#include "db/db.hpp"
#include "library/repo.hpp"
#include "mcp/local_time.hpp"
#include "mcp/runtime.hpp"
#include "mcp/text_clamp.hpp"
#include "mcp/thought/server.hpp"
#include "mcp/tool_args.hpp"
#include "reader/repo.hpp"

namespace mcp::thought {

namespace {

// Absent values are written as an explicit null, so the replies keep the same set of keys.
Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json opt_array(const std::optional<std::vector<std::string>>& v) { return v ? Json(*v) : Json(nullptr); }

// Judges an annotation by the later of its two times, with both bounds inclusive. One created at
// 100 and updated at 500 passes a since of 300 but fails an until of 400. A bound that does not
// parse as a time is ignored rather than failing the call.
bool within_time_range(int64_t created_at, int64_t updated_at, const ThoughtScope& scope) {
  const int64_t t = std::max(created_at, updated_at);
  if (scope.since)
    if (auto s = local_time::parse_rfc3339_ms(*scope.since); s && t < *s) return false;
  if (scope.until)
    if (auto u = local_time::parse_rfc3339_ms(*scope.until); u && t > *u) return false;
  return true;
}

// Takes its fields from the citation stored under the same hit id, so the reply and the evidence
// agree.
Json annotation_hit(const ThoughtCitation& c, const std::string& hit_id) {
  return Json{{"bookId", c.book_id},
              {"bookTitle", opt_json(c.book_title)},
              {"cfi", opt_json(c.cfi)},
              {"chapterKey", opt_json(c.chapter_key)},
              {"chapterTitle", opt_json(c.chapter_title)},
              {"hitId", hit_id},
              {"itemId", opt_json(c.item_id)},
              {"itemType", opt_json(c.item_type)},
              {"snippet", opt_json(c.snippet)},
              {"title", opt_json(c.title)},
              {"type", c.type}};
}

// Settings for one walk. An unset kind or needle turns that filter off.
struct WalkOptions {
  int64_t limit = 16;
  std::optional<std::string> kind;
  std::optional<std::string> needle;  // lower-cased
};

// The shared engine of the listing and search tools. It goes book by book through the annotations,
// applies the scope, kind, emptiness and keyword filters in turn, records a citation for each
// survivor and stops as soon as the limit is reached. A failed read for any book gives up the
// whole call, dropping the hits found so far.
Json walk(ServerState& state, const WalkOptions& opt) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  auto books = library::repo::list_books_by_recency(*conn);
  if (!books) return tool_error(books.error());
  std::unordered_map<std::string, std::string> titles;
  for (const auto& b : *books) titles.emplace(b.id, b.title);

  const ThoughtScope& scope = state.context.scope;
  std::vector<std::string> ids;
  // An empty id list means the same as none: the walk covers the whole library, in order of
  // recency. A given list is walked in its own order.
  if (scope.book_ids && !scope.book_ids->empty()) {
    ids = *scope.book_ids;
  } else {
    for (const auto& b : *books) ids.push_back(b.id);
  }

  Json hits = Json::array();
  for (const auto& id : ids) {
    auto anns = reader::repo::list_annotations(*conn, id, false);
    if (!anns) return tool_error(anns.error());
    for (const auto& a : *anns) {
      if (a.deleted_at || !within_time_range(a.created_at, a.updated_at, scope)) continue;
      if (opt.kind && a.type != *opt.kind) continue;
      // A note without text, or a highlight without an excerpt, has nothing to show and does not
      // use up the limit.
      if (a.type == "note" && text::normalize_text(a.note_text.value_or("")).empty()) continue;
      if (a.type == "highlight" && text::normalize_text(a.excerpt.value_or("")).empty()) continue;
      if (opt.needle) {
        // The line breaks keep the fields apart: an excerpt "sun" followed by a note "day" does
        // not match "sunday". The chapter key is searched as well, so a hit's snippet need not
        // contain the query.
        std::string hay;
        if (a.excerpt) hay += *a.excerpt + "\n";
        if (a.note_text) hay += *a.note_text + "\n";
        if (a.chapter_key) hay += *a.chapter_key;
        if (text::lower(hay).find(*opt.needle) == std::string::npos) continue;
      }
      // A note shows the user's own text, anything else the excerpt.
      const std::string snippet =
          text::clamp_snippet(a.type == "note" ? a.note_text.value_or("") : a.excerpt.value_or(""));
      std::optional<std::string> title;
      // A scope may name a book that is not in the library list; its annotations are still
      // returned, with a null title.
      if (auto t = titles.find(a.book_id); t != titles.end()) title = t->second;
      ThoughtCitation c = make_thought_citation(a, title, snippet);
      // Storing the citation yields the id that the hit carries.
      const std::string hit_id = state.evidence.put(c);
      hits.push_back(annotation_hit(c, hit_id));
      // Tested after the push, so the limit has to be at least 1; the callers ask for that as
      // their lower bound.
      if (static_cast<int64_t>(hits.size()) >= opt.limit) return Json{{"hits", std::move(hits)}};
    }
  }
  return Json{{"hits", std::move(hits)}};
}

}  // namespace

// Answers from the context read at startup, without opening the database.
Json get_thought_scope(const ServerState& state) {
  const ThoughtScope& s = state.context.scope;
  return Json{{"bookIds", opt_array(s.book_ids)},
              {"since", opt_json(s.since)},
              {"tagIds", opt_array(s.tag_ids)},
              {"until", opt_json(s.until)}};
}

Json list_books_tool(ServerState& state, const Json& a) {
  const int64_t limit = args::integer_or(a, "limit", 50, 1, 200);
  // A negative offset is raised to 0 before it reaches the query.
  const int64_t offset = std::max<int64_t>(args::integer(a, "offset").value_or(0), 0);
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return tool_error(conn.error());
  // The page in SQL and the total from a count: the library is not loaded.
  auto total = library::repo::count_books(*conn);
  if (!total) return tool_error(total.error());
  auto page = library::repo::list_books_by_recency(*conn, limit, offset);
  if (!page) return tool_error(page.error());
  Json items = Json::array();
  for (const auto& b : *page) {
    items.push_back(Json{{"author", b.author.value_or("")}, {"bookId", b.id}, {"title", b.title}});
  }
  const int64_t kept = static_cast<int64_t>(items.size());
  // True while books remain after this page: with a total of 120, offset 50 and 50 books kept, 100
  // < 120 holds; at offset 100 with 20 kept it does not. An offset at or past the total gives
  // false.
  return Json{{"books", std::move(items)},
              {"limit", limit},
              {"offset", offset},
              {"total", *total},
              {"truncated", offset < *total && offset + kept < *total}};
}

// Lists without a keyword. An empty kind filter lets both notes and highlights through.
Json annotation_walk(ServerState& state, const Json& a, std::optional<std::string> kind_filter) {
  WalkOptions opt;
  opt.limit = args::integer_or(a, "limit", 16, 1, 40);
  opt.kind = std::move(kind_filter);
  return walk(state, opt);
}

Json list_thought_items(ServerState& state, const Json& a) {
  std::optional<std::string> kind;
  // An unknown kind is not an error; it widens the list to both kinds.
  if (auto k = args::text(a, "kind"); k && (*k == "note" || *k == "highlight")) kind = *k;
  return annotation_walk(state, a, kind);
}

// Searches across both kinds and refuses a blank query, which would otherwise work as a plain
// listing.
Json search_thought_items(ServerState& state, const Json& a) {
  const std::string query = args::text_or_empty(a, "query");
  if (args::is_blank(query)) return tool_error("query_required");
  WalkOptions opt;
  opt.limit = args::integer_or(a, "limit", 12, 1, 20);
  // The walk lower-cases only the annotation text, so the needle has to arrive in lower case.
  opt.needle = text::lower(query);
  return walk(state, opt);
}

}  // namespace mcp::thought
