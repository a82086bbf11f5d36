// The thought server's library, annotation, statistics, analytics and
// conversation tools on a database filled by the real commands.
#include <gtest/gtest.h>

#include "mcp/fixture.hpp"
#include "stats/support.hpp"

using mcp_test::Json;

namespace {

// One day in milliseconds: 24 × 3,600 × 1,000.
constexpr int64_t kDay = 86400000;

// GoogleTest constructs a new fixture object for each test, so every test starts with its own
// `lib` and must add the rows it needs.
class ThoughtTools : public ::testing::Test {
 protected:
  mcp_test::Library lib;
};

// Collects one field from every item in reply order, so a single comparison checks both membership
// and order. A JSON null becomes the text "null". The key must exist in each item, and any other
// value that is not a string makes `get` throw.
std::vector<std::string> field(const Json& items, const char* key) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i[key].is_null() ? "null" : i[key].get<std::string>());
  return out;
}

}  // namespace

TEST_F(ThoughtTools, ListBooksOrderPagingAndClamps) {
  lib.add_book("b1", "Old edited today", std::nullopt, 1, 5000);
  lib.add_book("b2", "Opened yesterday", "Ann", 2, 10, 4000);
  lib.add_book("b3", "Never touched", "Bo", 3, 100);
  // b3 ties with b4 at 100, so without the deletion it would appear in the list and raise the
  // total to 4.
  lib.sql("UPDATE books SET deleted_at = 1 WHERE id = 'b3'");
  lib.add_book("b4", "Also 100", "Cy", 4, 100);
  // The deciding numbers are 5000 for b1, 4000 for b2 and 100 for b4. b2 ranks by its 4000, as its
  // 10 would put it behind b4. The absent author of b1 comes back as an empty string, not null.
  Json r = lib.thought("list_books");
  EXPECT_EQ(r, Json::parse(R"({"books":[{"author":"","bookId":"b1","title":"Old edited today"},
    {"author":"Ann","bookId":"b2","title":"Opened yesterday"},{"author":"Cy","bookId":"b4","title":"Also 100"}],
    "limit":50,"offset":0,"total":3,"truncated":false})"));
  struct Case {
    Json args;
    int64_t limit, offset;
    size_t count;
    bool truncated;
  };
  // Out-of-range integers are clamped: limit 0 becomes 1, 500 becomes 200 and offset -3 becomes 0.
  // A limit of another type, even 5.0, falls back to the default of 50. An offset past the end is
  // echoed as given. The reply is truncated when offset plus count stays below the total: 0 + 1 <
  // 3 is, 2 + 1 = 3 is not.
  for (const Case& c : std::vector<Case>{{{{"limit", 0}}, 1, 0, 1, true},
                                         {{{"limit", 500}}, 200, 0, 3, false},
                                         {{{"limit", "5"}}, 50, 0, 3, false},
                                         {{{"limit", 5.0}}, 50, 0, 3, false},
                                         {{{"limit", 1}, {"offset", -3}}, 1, 0, 1, true},
                                         {{{"offset", 2}}, 50, 2, 1, false},
                                         {{{"offset", 3}}, 50, 3, 0, false},
                                         {{{"offset", 99}}, 50, 99, 0, false}}) {
    Json got = lib.thought("list_books", c.args);
    EXPECT_EQ(got["limit"], c.limit) << c.args;
    EXPECT_EQ(got["offset"], c.offset) << c.args;
    EXPECT_EQ(got["books"].size(), c.count) << c.args;
    EXPECT_EQ(got["truncated"], c.truncated) << c.args;
  }
}

TEST_F(ThoughtTools, AnnotationWalkFiltersAndCitations) {
  lib.add_book("b1", "First", "A", 1, 10);
  lib.add_book("b2", "Second", "B", 2, 20);
  Json h1 = lib.annotate("b1", "highlight", {{"excerpt", "The Quick fox"}, {"chapterKey", "ch1.xhtml"}});
  Json n1 = lib.annotate("b1", "note", {{"noteText", " an idea\n\tabout  foxes "}, {"excerpt", "x"}});
  lib.annotate("b1", "note", {{"noteText", " \n "}});          // blank note: never listed
  lib.annotate("b1", "highlight");                              // no excerpt: never listed
  // An underline with no text and an unreadable range start is still listed, unlike a highlight
  // without an excerpt. Its snippet and cfi are then null.
  Json other = lib.annotate("b1", "underline", {{"range", {{"start", "not json"}, {"end", "e"}}}});
  Json h2 = lib.annotate("b2", "highlight", {{"excerpt", std::string(130, 'z')}});
  Json gone = lib.annotate("b2", "highlight", {{"excerpt", "gone"}});
  lib.call("reader_soft_delete_annotation", {{"args", {{"annotationId", gone["id"]}}}});
  // The three items of b1 may be created within the same millisecond. Adding 1 and 2 to the update
  // times of these two forces the order other, n1, h1 that the listing below expects.
  lib.sql("UPDATE annotations SET updated_at = created_at + 1 WHERE id = '" + n1["id"].get<std::string>() + "'");
  lib.sql("UPDATE annotations SET updated_at = created_at + 2 WHERE id = '" + other["id"].get<std::string>() + "'");

  Json all = lib.thought("list_thought_items");
  // b2 first (newer recency), then b1 by update time.
  EXPECT_EQ(field(all["hits"], "itemId"),
            (std::vector<std::string>{h2["id"], other["id"], n1["id"], h1["id"]}));
  // The last hit is h1. It has no chapter title, so its title falls back to the chapter key while
  // `chapterTitle` stays null.
  const Json& hit = all["hits"][3];
  EXPECT_EQ(hit["bookTitle"], "First");
  EXPECT_EQ(hit["cfi"], "epubcfi(/6/2)");
  EXPECT_EQ(hit["chapterKey"], "ch1.xhtml");
  EXPECT_EQ(hit["title"], "ch1.xhtml");
  EXPECT_EQ(hit["chapterTitle"], nullptr);
  EXPECT_EQ(hit["itemType"], "highlight");
  EXPECT_EQ(hit["type"], "thought");
  EXPECT_TRUE(hit["hitId"].get<std::string>().starts_with("thit_"));
  // The prefix takes 5 characters and the rest 36, 41 in all.
  EXPECT_EQ(hit["hitId"].get<std::string>().size(), 41u);
  // An annotation stored as a note is reported as an idea, although the `kind` filter below still
  // takes the word note. Its snippet comes from the note text and not from the excerpt "x", and
  // only the outer whitespace is trimmed.
  EXPECT_EQ(all["hits"][2]["itemType"], "idea");
  EXPECT_EQ(all["hits"][2]["snippet"], "an idea\n\tabout  foxes");
  EXPECT_EQ(all["hits"][1]["snippet"], nullptr);
  EXPECT_EQ(all["hits"][1]["cfi"], nullptr);
  // The excerpt has 130 characters: the first 120 are kept and an ellipsis is added after them.
  EXPECT_EQ(all["hits"][0]["snippet"], std::string(120, 'z') + "\u2026");

  EXPECT_EQ(field(lib.thought("list_thought_items", {{"kind", "note"}})["hits"], "itemId"),
            std::vector<std::string>{n1["id"]});
  // These are h1 and h2; the underline does not count as a highlight.
  EXPECT_EQ(lib.thought("list_thought_items", {{"kind", "highlight"}})["hits"].size(), 2u);
  EXPECT_EQ(field(lib.thought("list_idea_items")["hits"], "itemType"), std::vector<std::string>{"idea"});
  // The limit applies to the combined walk over the books, so the one hit comes from b2, the first
  // book visited.
  EXPECT_EQ(field(lib.thought("list_highlight_items", {{"limit", 1}})["hits"], "itemId"),
            std::vector<std::string>{h2["id"]});

  // A scope walks its ids in order, repeats included; unknown ids have no title.
  Json scoped = lib.thought("list_highlight_items", Json::object(),
                            {{"scope", {{"bookIds", {"b1", "zz", "b1"}}}}});
  EXPECT_EQ(field(scoped["hits"], "itemId"), (std::vector<std::string>{h1["id"], h1["id"]}));
  // The same item listed twice gets two hit ids, so a hit id identifies a place in a reply, and
  // `itemId` identifies the annotation.
  EXPECT_NE(scoped["hits"][0]["hitId"], scoped["hits"][1]["hitId"]);

  // Search: case-insensitive over excerpt, note and chapter key.
  EXPECT_EQ(lib.thought("search_thought_items", {{"query", "   "}}), Json({{"error", "query_required"}}));
  // Each of the three queries can match through one field only: the excerpt of h1, the chapter key
  // of h1, then the note text of n1.
  EXPECT_EQ(field(lib.thought("search_thought_items", {{"query", "quick"}})["hits"], "itemId"),
            std::vector<std::string>{h1["id"]});
  EXPECT_EQ(field(lib.thought("search_thought_items", {{"query", "CH1.X"}})["hits"], "itemId"),
            std::vector<std::string>{h1["id"]});
  EXPECT_EQ(field(lib.thought("search_thought_items", {{"query", "FOXES"}})["hits"], "itemId"),
            std::vector<std::string>{n1["id"]});
}

TEST_F(ThoughtTools, ScopeTimeBounds) {
  lib.add_book("b1", "First", "A", 1, 10);
  Json a = lib.annotate("b1", "highlight", {{"excerpt", "one"}});
  Json b = lib.annotate("b1", "highlight", {{"excerpt", "two"}});
  // 2025-01-01T00:00:00Z = 1735689600000
  lib.sql("UPDATE annotations SET created_at = 1735689500000, updated_at = 1735689700000 WHERE id = '" +
          a["id"].get<std::string>() + "'");
  lib.sql("UPDATE annotations SET created_at = 1735689500000, updated_at = 1735689500000 WHERE id = '" +
          b["id"].get<std::string>() + "'");
  auto ids = [&](const Json& scope) { return field(lib.thought("list_thought_items", {}, {{"scope", scope}})["hits"], "itemId"); };
  EXPECT_EQ(ids({{"since", "2025-01-01T00:00:00Z"}}), std::vector<std::string>{a["id"]});
  // 08:00 at +08:00 is the same instant as midnight UTC, so the offset must be applied and not
  // dropped.
  EXPECT_EQ(ids({{"since", "2025-01-01T08:00:00+08:00"}}), std::vector<std::string>{a["id"]});
  EXPECT_EQ(ids({{"until", "2025-01-01T00:00:00Z"}}), std::vector<std::string>{b["id"]});
  // A bare date is ignored as a bound, just like the word below. Read as midnight UTC it would
  // have removed b.
  EXPECT_EQ(ids({{"since", "2025-01-01"}}).size(), 2u);
  EXPECT_EQ(ids({{"since", "yesterday"}}).size(), 2u);
  // The scope is echoed without validation: "s" comes back although it is no time, absent fields
  // become null, and an empty list stays distinct from null.
  EXPECT_EQ(lib.thought("get_thought_scope", {}, {{"scope", {{"bookIds", Json::array()}, {"since", "s"}}}}),
            Json::parse(R"({"bookIds":[],"since":"s","tagIds":null,"until":null})"));
}

TEST_F(ThoughtTools, ReadingStatistics) {
  // Day keys turn into milliseconds by the local zone, so the expected numbers below hold only at
  // UTC+8.
  stats_test::ScopedTz tz("Asia/Shanghai");
  lib.call("stats_apply_daily_deltas",
           {{"args", {{"deltas", {{{"day", "2025-01-01"}, {"addActiveMs", 60000}, {"addSessions", 2}, {"bookIds", {"b1"}}},
                                  {{"day", "2025-01-02"}, {"addActiveMs", 0}, {"addSessions", 1}, {"bookIds", {"b1", "b2"}}},
                                  {{"day", "2025-02-01"}, {"addActiveMs", 5}, {"addSessions", 1}, {"bookIds", {"b3"}}}}}}}});
  lib.add_book("b1", "First", "A", 1, 10);
  Json n = lib.annotate("b1", "note", {{"noteText", "héllo"}});
  lib.annotate("b1", "highlight", {{"excerpt", "x"}});
  // There is no WHERE clause, so the note and the highlight both move to the first millisecond of
  // the range. Counting them shows that the start is inclusive.
  lib.sql("UPDATE annotations SET created_at = 1735660800000");  // 2025-01-01 00:00 +08:00

  Json r = lib.thought("get_reading_range_summary", {{"startDay", "2025-01-01"}, {"endDay", "2025-01-31"}});
  // The January rows give 2 + 1 sessions, but only one active day, as the second has no active
  // time. b1 counts once, and b2 counts although no such book was added. The note has 5 characters
  // in 6 UTF-8 bytes. The end is the last millisecond of 31 January: the start plus 31 days, less
  // 1.
  EXPECT_EQ(r, Json::parse(R"({"_range":{"endAtMs":1738339199999,"endDay":"2025-01-31","startAtMs":1735660800000,
    "startDay":"2025-01-01"},"_units":{"activeMs":"ms","endAtMs":"ms_since_unix_epoch","startAtMs":"ms_since_unix_epoch"},
    "activeDays":1,"activeMs":60000,"distinctBooks":2,"highlightCount":1,"noteChars":5,"noteCount":1,"sessions":3})"));
  Json since = lib.thought("get_reading_range_summary", {{"since", "2025-01-01T10:30:00+08:00"}, {"until", "2025-01-01T23:00:00+08:00"}});
  EXPECT_EQ(since["_range"]["startDay"], "2025-01-01");
  // 10:30 is 37,800,000 ms after local midnight. The day key is still 1 January, but the note made
  // at midnight falls before the exact start and is not counted.
  EXPECT_EQ(since["_range"]["startAtMs"], 1735698600000);
  EXPECT_EQ(since["noteCount"], 0);
  Json bad = lib.thought("get_reading_range_summary", {{"startDay", "soon"}, {"endDay", "2025-01-31"}});
  // An unreadable day is echoed back and not turned into an error.
  EXPECT_EQ(bad["_range"]["startDay"], "soon");
  Json dflt = lib.thought("get_reading_range_summary");
  // Day keys are written year first, so comparing them as text also compares them as dates.
  EXPECT_LT(dflt["_range"]["startDay"].get<std::string>(), dflt["_range"]["endDay"].get<std::string>());

  // The day without active time is listed here, although the summary above does not count it as
  // active.
  EXPECT_EQ(lib.thought("list_reading_year_daily", {{"year", 2025}}),
            Json::parse(R"({"_units":{"activeMs":"ms"},"daily":[{"activeMs":60000,"day":"2025-01-01","sessions":2},
              {"activeMs":0,"day":"2025-01-02","sessions":1},{"activeMs":5,"day":"2025-02-01","sessions":1}],"year":2025})"));
  // The year must be a JSON integer. 2024.0 and "2025" name plausible years but are refused, where
  // a limit of the wrong type would fall back to its default.
  for (const Json& y : {Json(1969), Json(3001), Json(2024.0), Json("2025"), Json(nullptr)})
    EXPECT_EQ(lib.thought("list_reading_year_daily", {{"year", y}}), Json({{"error", "year_out_of_range"}})) << y;
  EXPECT_EQ(lib.thought("list_reading_year_daily", {{"year", 1970}})["daily"], Json::array());
}

TEST_F(ThoughtTools, AnalyticsKeys) {
  EXPECT_EQ(lib.thought("get_analytics_state"),
            Json::parse(R"({"firstOpenDay":null,"openDays":[],"retention7Tracked":false})"));
  EXPECT_EQ(lib.thought("list_analytics_events"),
            Json::parse(R"({"_units":{"at":"ms_since_unix_epoch"},"events":[],"hint":"analytics_not_available"})"));
  lib.call("app_kv_set", {{"key", "analytics.state"}, {"value", {{"z", 1}, {"a", 2}}}});
  EXPECT_EQ(lib.thought("get_analytics_state"), Json({{"a", 2}, {"z", 1}}));
  // The first key is still set, yet the null stored under the prefixed key wins. It is returned as
  // it is, without falling back to the other key or to the default state.
  lib.call("app_kv_set", {{"key", "tolvan.analytics.state"}, {"value", nullptr}});
  EXPECT_EQ(lib.thought("get_analytics_state"), nullptr);

  Json events = Json::array();
  for (int i = 0; i < 1000; ++i) events.push_back({{"name", i % 2 ? "app_open" : "x"}, {"at", i}, {"extra", i}});
  events.push_back({{"name", "app_open"}});  // no time: counts as 0
  lib.call("app_kv_set", {{"key", "tolvan.analytics.events"}, {"value", events}});
  Json r = lib.thought("list_analytics_events");
  ASSERT_EQ(r["events"].size(), 200u);
  // The newest 200 are taken by stored position, not by time. Of 1001 events these are positions
  // 801 to 1000, the last being the one without a time. Sorting by time would have moved that one
  // to the front and made this 800.
  EXPECT_EQ(r["events"][0]["at"], 801);
  EXPECT_FALSE(r.contains("hint"));
  // Odd numbers carry this name, so 991, 993 and 995 match, with the upper bound included. The
  // limit keeps the last two, still in ascending order.
  Json named = lib.thought("list_analytics_events", {{"name", "app_open"}, {"sinceAt", 990}, {"untilAt", 995}, {"limit", 2}});
  EXPECT_EQ(named["events"], Json::parse(R"([{"at":993,"extra":993,"name":"app_open"},{"at":995,"extra":995,"name":"app_open"}])"));
  // The fractional lower bound is ignored; applied, it would leave nothing. The one match is the
  // event without a time, because the event at 0 is named "x".
  EXPECT_EQ(lib.thought("list_analytics_events", {{"name", "app_open"}, {"sinceAt", 5.5}, {"untilAt", 0}})["events"].size(), 1u);
  EXPECT_EQ(lib.thought("list_analytics_events", {{"name", "never"}})["hint"], "analytics_not_available");
  lib.call("app_kv_set", {{"key", "tolvan.analytics.events"}, {"value", {{"not", "an array"}}}});
  EXPECT_EQ(lib.thought("list_analytics_events")["hint"], "analytics_not_available");
}

TEST_F(ThoughtTools, ConversationHistory) {
  const int64_t now = db::now_ms();
  auto session = [&](const std::string& kind, const std::string& title) {
    return lib.call("ai_chat_create_session", {{"args", {{"kind", kind}, {"title", title}}}})["id"].get<std::string>();
  };
  // The row has a creation time of its own beside the one in the payload. The two may differ, and
  // t2 below uses this.
  auto turn = [&](const std::string& sid, const std::string& id, int64_t at, const Json& payload) {
    lib.call("ai_chat_upsert_turn",
             {{"args", {{"sessionId", sid}, {"turnId", id}, {"createdAt", at}, {"payload", payload}}}});
  };
  auto payload = [](const std::string& kind, const std::string& id, int64_t at, const std::string& q, const Json& answer) {
    Json t = {{"id", id}, {"createdAt", at}, {"question", q}};
    if (!answer.is_null()) t["assistant"] = {{"answerMarkdown", answer}};
    return Json{{"v", 1}, {"kind", kind}, {"turn", t}};
  };
  const std::string s1 = session("thought", "Thinking");
  const std::string s2 = session("reader", "Reading");
  lib.call("ai_chat_set_session_summary", {{"args", {{"sessionId", s1}, {"summary", "  the summary "}}}});
  turn(s1, "t1", now - 1000, payload("thought", "t1", now - 1000, "What is Value_Belief?", "An answer"));
  // The row is recent, but the payload is five days old and of the other kind. It therefore shows
  // which of the two a filter reads.
  turn(s1, "t2", now - 500, payload("reader", "t2", now - 5 * kDay, "reader kind in thought session", nullptr));
  turn(s1, "t3", now - 10 * kDay, payload("thought", "t3", now - 10 * kDay, "too old", "x"));
  // The version is text and not a number, and the payload time is 1. The turn is counted as
  // scanned but not returned, even with a 30-day window.
  turn(s1, "t4", now - 400, Json{{"v", "1"}, {"kind", "thought"}, {"turn", {{"id", "t4"}, {"createdAt", 1}, {"question", "q"}}}});
  turn(s2, "t5", now - 300, payload("reader", "t5", now - 300, "Q", std::string(1000, 'a') + " needle"));

  Json all = lib.thought("conversation_history");
  EXPECT_EQ(all["ok"], true);
  EXPECT_EQ(all["kinds"], Json({"thought", "reader"}));
  EXPECT_EQ(all["sessionsScanned"], 2);
  EXPECT_EQ(all["turnsScanned"], 5);
  EXPECT_EQ(all["hint"], "ok");
  // Turns come oldest first by payload time. By row time, t2 would stand between t1 and t5. t3,
  // ten days old, lies outside the default window.
  EXPECT_EQ(field(all["turns"], "turnId"), (std::vector<std::string>{"t2", "t1", "t5"}));
  // The module name is taken from the words of the question.
  EXPECT_EQ(all["turns"][1]["module"], "Value_Belief_Module");
  EXPECT_EQ(all["turns"][1]["sessionSummary"], nullptr);
  EXPECT_EQ(all["turns"][0]["assistant"], "");
  // The ellipsis takes 3 bytes in UTF-8, so the clamped answer has 900 characters in 902 bytes.
  EXPECT_EQ(all["turns"][2]["assistant"].get<std::string>().size(), 899u + 3u);  // 899 'a' and "…"
  EXPECT_EQ(all["query"], nullptr);

  // `kinds` also accepts a single string. It filters by the kind in the payload, so t2 is left out
  // although its session is of the thought kind.
  Json with_summary = lib.thought("conversation_history", {{"kinds", "thought"}, {"includeSessionSummary", true}});
  EXPECT_EQ(field(with_summary["turns"], "turnId"), std::vector<std::string>{"t1"});
  EXPECT_EQ(with_summary["turns"][0]["sessionSummary"], "the summary");
  EXPECT_EQ(lib.thought("conversation_history", {{"query", "  NEEDLE "}})["turns"].size(), 0u);  // cut by the clamp
  EXPECT_EQ(field(lib.thought("conversation_history", {{"query", "BELIEF"}})["turns"], "turnId"),
            std::vector<std::string>{"t1"});
  // A limit of 0 is raised to 1, and the turns left over set the truncated flag and the hint.
  Json limited = lib.thought("conversation_history", {{"turnLimit", 0}});
  EXPECT_EQ(limited["turnsReturned"], 1);
  EXPECT_EQ(limited["truncated"], true);
  EXPECT_EQ(limited["hint"], "turn_limit_reached");
  // The wider window adds t3 to t1, t2 and t5.
  EXPECT_EQ(lib.thought("conversation_history", {{"days", 30}})["turns"].size(), 4u);
  // A range that ends before it starts is kept and echoed as given, and simply matches nothing.
  Json custom = lib.thought("conversation_history", {{"preset", "custom"}, {"startAtMs", now}, {"endAtMs", now - 1}});
  EXPECT_EQ(custom["hint"], "no_results_in_range");
  EXPECT_EQ(custom["range"], Json({{"endAtMs", now - 1}, {"startAtMs", now}}));
  Json today = lib.thought("conversation_history", {{"preset", "today"}});
  EXPECT_LE(today["range"]["startAtMs"].get<int64_t>(), now);
  EXPECT_GE(today["range"]["endAtMs"].get<int64_t>(), now);
}

TEST_F(ThoughtTools, DatabaseErrorsAreToolErrors) {
  Json r = lib.run("tolvan_thought_mcp", "TOLVAN_THOUGHT_CONTEXT_JSON", Json{{"scope", Json::object()}},
                   mcp_test::call_line(1, "list_books"))[0];
  EXPECT_EQ(r["total"], 0);
  auto env = lib.env("TOLVAN_THOUGHT_CONTEXT_JSON", Json{{"scope", Json::object()}});
  // SQLite creates a missing database file but not missing directories, so opening this path
  // fails.
  env["TOLVAN_DB_PATH"] = (lib.root() / "no" / "such" / "dir" / "z.db").string();
  auto ran = mcp_test::run_server("tolvan_thought_mcp", env, mcp_test::call_line(1, "list_books"));
  Json msg = ran.messages().at(0);
  // The server still starts and answers. The failure arrives as a tool result marked as an error,
  // not as an exit like the start-up failures.
  EXPECT_EQ(msg["result"]["isError"], true);
  EXPECT_TRUE(msg["result"]["structuredContent"]["error"].is_string());
}
