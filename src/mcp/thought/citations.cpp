/*
 * Builds the two kinds of citation that the thought tools hand to the evidence store. One builder
 * starts from a stored annotation and digs the reading position out of its range JSON; the other
 * copies in the place of a book passage its caller has already found. Neither touches the database
 * or shared state, so a book title has to be looked up beforehand and passed in.
 */
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "mcp/thought/server.hpp"

namespace mcp::thought {

namespace {

// Expects the shape {"payload":{"cfi":"..."}}. Unparsable JSON, a missing member, a wrong type or
// a blank string all give nothing, so a damaged range costs the citation its position but not the
// citation itself.
std::optional<std::string> cfi_of(const std::string& range_start_json) {
  auto v = core::json::parse(range_start_json);
  if (!v || !v->is_object()) return std::nullopt;
  auto p = v->find("payload");
  if (p == v->end() || !p->is_object()) return std::nullopt;
  auto c = p->find("cfi");
  if (c == p->end() || !c->is_string()) return std::nullopt;
  std::string_view t = core::text::trim_white_space(c->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

ThoughtCitation make_thought_citation(const reader::models::DbAnnotationRecord& a,
                                      const std::optional<std::string>& book_title, const std::string& snippet) {
  ThoughtCitation c;
  c.type = "thought";
  c.item_id = a.id;
  c.book_id = a.book_id;
  // A stored "note" is shown as "idea"; a record of any other type becomes "highlight".
  c.item_type = a.type == "note" ? "idea" : "highlight";
  if (!snippet.empty()) c.snippet = snippet;
  // The chapter key doubles as the title, and chapter_title stays unset on this path.
  c.title = a.chapter_key;
  c.chapter_key = a.chapter_key;
  c.cfi = cfi_of(a.range_start_json);
  c.book_title = book_title;
  return c;
}

// Leaves item_id, item_type and title unset, since a passage of the book has no annotation behind
// it.
ThoughtCitation make_book_citation(const std::string& book_id, const std::optional<std::string>& book_title,
                                   const std::optional<std::string>& chapter_key,
                                   const std::optional<std::string>& chapter_title,
                                   const std::optional<std::string>& cfi, std::optional<int64_t> page,
                                   const std::optional<std::string>& snippet, const std::string& source) {
  ThoughtCitation c;
  c.type = "book";
  c.book_id = book_id;
  c.book_title = book_title;
  c.chapter_key = chapter_key;
  c.chapter_title = chapter_title;
  c.cfi = cfi;
  c.page = page;
  c.snippet = snippet;
  c.source = source;
  return c;
}

}  // namespace mcp::thought
