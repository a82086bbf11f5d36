/*
 * Runs the chat commands against a temporary database and checks both their JSON answers and the
 * rows they leave behind. Tests go through call when a command should succeed and through call_raw
 * when they need the error or the exact answer text. Direct SQL on conn_ sets the times that
 * decide list order, plants rows the commands would not write, and reads back what was stored.
 * Times must be fixed before a list is compared, since sessions created in quick succession could
 * share a clock value.
 */
#include <gtest/gtest.h>

#include "ai_chat/repo.hpp"
#include "support/command_db.hpp"

namespace {

using Json = nlohmann::json;

class ChatStore : public testing_support::CommandDb {
 protected:
  ChatStore() : CommandDb("zinth-chat-", &core::AppState::library_dir) {}

  // A failed command is recorded as a test failure, but the test goes on with a null Json.
  Json call(const std::string& name, const Json& args) {
    auto r = call_raw(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
    return r ? Json::parse(*r) : Json();
  }
  // Makes a session and then overwrites its opening time; a larger value of opened puts it nearer
  // the front of the list.
  std::string create(const std::string& kind, const std::string& title, int64_t opened) {
    auto s = call("ai_chat_create_session", {{"kind", kind}, {"title", title}});
    std::string id = s["id"].get<std::string>();
    // Fix the order of the list without waiting on the clock.
    conn_.exec("UPDATE ai_chat_sessions SET last_opened_at = " + std::to_string(opened) + " WHERE id = '" + id + "'");
    return id;
  }
  // First column of the first row. An error while stepping counts as no row, and either fails the
  // test.
  int64_t scalar(const std::string& sql) {
    auto st = conn_.prepare(sql);
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(st->step().value_or(false));
    return st->get_int64(0);
  }
  // Keeps the order of the list, so comparing titles checks the sorting as well as the filter.
  std::vector<std::string> titles(const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s["title"].get<std::string>());
    return out;
  }
};

TEST_F(ChatStore, CreateTrimsEngineOnlyAndAnswersTheRecord) {
  struct Case { Json args; std::string engine; std::string title; };
  const Case cases[] = {
      {{{"kind", "reader"}, {"engine", "  codex \t"}}, "codex", ""},
      {{{"kind", "reader"}}, "zinth", ""},
      {{{"kind", "reader"}, {"engine", nullptr}, {"title", nullptr}}, "zinth", ""},
      {{{"kind", "reader"}, {"engine", ""}}, "zinth", ""},
      {{{"kind", "reader"}, {"engine", " \u3000 "}, {"title", "  spaced  "}}, "zinth", "  spaced  "},
  };
  for (const auto& c : cases) {
    auto s = call("ai_chat_create_session", c.args);
    EXPECT_EQ(s["engine"], c.engine) << c.args;
    EXPECT_EQ(s["title"], c.title) << c.args;
    // 36 characters is the length of a UUID written with hyphens.
    EXPECT_EQ(s["id"].get<std::string>().size(), 36u);
    // A new session counts as opened at its creation, so the three times are equal.
    EXPECT_EQ(s["createdAt"], s["updatedAt"]);
    EXPECT_EQ(s["createdAt"], s["lastOpenedAt"]);
    auto got = call("ai_chat_get_session", {{"sessionId", s["id"]}});
    // The answer of the create must match what a later read finds in the database.
    EXPECT_EQ(got["session"], s);
  }
  // Member order and the always-written null.
  auto r = call_raw("ai_chat_create_session", {{"kind", "odd kind"}});
  ASSERT_TRUE(r);
  // Searched in the raw text because a parsed Json sorts its keys and would hide the member order.
  EXPECT_NE(r->find(R"("summary":"","lastCompactedTurnId":null,"createdAt":)"), std::string::npos) << *r;
  // The kind is free text: an unfamiliar one is accepted and gets a list of its own.
  EXPECT_EQ(call("ai_chat_list_sessions", {{"kind", "odd kind"}}).size(), 1u);
}

TEST_F(ChatStore, ListClampsLimitsFiltersAndFollowsTheLastTouch) {
  // Inserts i = 0 to 204, which is 205 sessions, so that a list of 200 shows the cap and not the
  // number of rows. The opening times run from 1000 to 1204.
  conn_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 204) "
      "INSERT INTO ai_chat_sessions (id, kind, title, created_at, updated_at, last_opened_at) "
      "SELECT 'bulk' || i, 'thought', 't' || i, i, i, 1000 + i FROM n");
  struct Case { Json limit; size_t expect; };
  // Limits below 1 are raised to 1 (0 and -5 both give one session), 1000 is lowered to 200, and
  // no limit means 60.
  const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {1000, 200}, {nullptr, 60}};
  for (const auto& c : cases) {
    Json args = {{"kind", "thought"}};
    // The null case leaves the argument out altogether.
    if (!c.limit.is_null()) args["limit"] = c.limit;
    EXPECT_EQ(call("ai_chat_list_sessions", args).size(), c.expect) << c.limit;
  }
  // The bulk rows are all thoughts, so the reader list is empty, and it is answered as an array,
  // not as null.
  EXPECT_EQ(call("ai_chat_list_sessions", {{"kind", "reader"}}), Json::array());

  create("reader", "Alpha notes", 10);
  create("reader", "beta", 20);
  create("reader", "ALPHA_x", 30);
  const std::string accented = create("reader", "\xc3\xa9t\xc3\xa9", 40);  // "été"
  auto q = [&](const Json& query) {
    return titles(call("ai_chat_list_sessions", {{"kind", "reader"}, {"query", query}}));
  };
  using V = std::vector<std::string>;
  // A blank query filters nothing; the order follows the opening times 40, 30, 20, 10.
  EXPECT_EQ(q("   "), (V{"\xc3\xa9t\xc3\xa9", "ALPHA_x", "beta", "Alpha notes"}));
  // The query is trimmed and ASCII letters match in either case.
  EXPECT_EQ(q(" alpha "), (V{"ALPHA_x", "Alpha notes"}));
  // The wildcards of LIKE keep their meaning in a query, so "%" matches the same sessions as no
  // query.
  EXPECT_EQ(q("%"), q(nullptr));
  EXPECT_EQ(q("a_x"), (V{"ALPHA_x"}));    // "_" is any one character
  // Matches "beta" as a "b", anything, then an "a", with text allowed on both sides.
  EXPECT_EQ(q("b%a"), (V{"beta"}));
  EXPECT_EQ(q("\xc3\x89"), V{});          // "É" does not fold to "é"

  // Touching moves a session to the front; renaming and turns do not.
  auto first = call("ai_chat_list_sessions", {{"kind", "reader"}})[3]["id"];
  // The session taken from the last place was opened at 10; the touch sets the current time, far
  // above the 40 of the leader.
  EXPECT_EQ(call("ai_chat_touch_session", {{"sessionId", first}}), Json({{"ok", true}}));
  EXPECT_EQ(call("ai_chat_list_sessions", {{"kind", "reader"}})[0]["id"], first);
  // This session is now second. If a rename or a new turn counted as opening it, it would get a
  // fresh time and could take the first place.
  call("ai_chat_set_session_title", {{"sessionId", accented}, {"title", "renamed"}});
  call("ai_chat_upsert_turn", {{"sessionId", accented}, {"turnId", "t"}, {"createdAt", 1}, {"payload", 1}});
  EXPECT_EQ(call("ai_chat_list_sessions", {{"kind", "reader"}})[0]["id"], first);

  // The repository clamps on its own too, for callers outside the commands.
  auto direct = ai_chat::repo::list_sessions(conn_, "thought", std::string(""), 100000);
  ASSERT_TRUE(direct);
  // 100000 is lowered to 200 even though 205 rows match.
  EXPECT_EQ(direct->size(), 200u);
}

TEST_F(ChatStore, SessionsRecordTheirBookAndListByIt) {
  // The book id is trimmed before it is stored, so " book-a " is found later under "book-a".
  auto a = call("ai_chat_create_session", {{"kind", "reader"}, {"bookId", " book-a "}});
  EXPECT_EQ(a["bookId"], "book-a");
  EXPECT_EQ(call("ai_chat_get_session", {{"sessionId", a["id"]}})["session"], a);
  const std::string none = create("reader", "no book", 5);
  const std::string blank = call("ai_chat_create_session", {{"kind", "reader"}, {"bookId", "  "}})["id"];
  const std::string b = call("ai_chat_create_session", {{"kind", "reader"}, {"bookId", "book-b"}})["id"];
  // Puts the first session of the book behind the second one, which is opened at 50.
  conn_.exec("UPDATE ai_chat_sessions SET last_opened_at = 1 WHERE id = '" + a["id"].get<std::string>() + "'");
  const std::string a2 = create("reader", "second of a", 50);
  // The create helper takes no book, so the book is written into the row afterwards.
  conn_.exec("UPDATE ai_chat_sessions SET book_id = 'book-a' WHERE id = '" + a2 + "'");
  auto ids = [&](const Json& args) {
    std::vector<std::string> out;
    for (const auto& s : call("ai_chat_list_sessions", args)) out.push_back(s["id"].get<std::string>());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids({{"kind", "reader"}, {"bookId", "book-a"}}), (V{a2, a["id"].get<std::string>()}));
  // The limit has to apply after the book filter: the blank and the book-b session were opened
  // later than both of these, and cutting first would leave an empty list.
  EXPECT_EQ(ids({{"kind", "reader"}, {"bookId", "book-a"}, {"limit", 1}}), V{a2});
  // A blank query next to a book adds no filter.
  EXPECT_EQ(ids({{"kind", "reader"}, {"bookId", "book-b"}, {"query", "  "}}), V{b});
  EXPECT_EQ(ids({{"kind", "reader"}, {"bookId", "book-c"}}), V{});
  // Kind and book must both match; the sessions of book-a are readers.
  EXPECT_EQ(ids({{"kind", "thought"}, {"bookId", "book-a"}}), V{});
  // Without a book, or a blank one, the list holds every session of the kind.
  EXPECT_EQ(ids({{"kind", "reader"}}).size(), 5u);
  // The five are the two of book-a, the one of book-b and the two without a book.
  EXPECT_EQ(ids({{"kind", "reader"}, {"bookId", " "}}).size(), 5u);
  EXPECT_TRUE(call("ai_chat_get_session", {{"sessionId", none}})["session"]["bookId"].is_null());
  // A book id of spaces is stored as no book, not as an empty string.
  EXPECT_TRUE(call("ai_chat_get_session", {{"sessionId", blank}})["session"]["bookId"].is_null());
}

TEST_F(ChatStore, TurnsAreStoredSortedAndMoveBetweenSessions) {
  const std::string a = create("reader", "a", 1);
  const std::string b = create("reader", "b", 2);
  // Keys are out of order on both levels, and the text holds an escaped letter and an escaped line
  // break.
  const std::string payload_in = R"({"z":1,"b":{"y":[{"d":1,"c":2}],"a":null},"a":"\u00e9 \n"})";
  call("ai_chat_upsert_turn",
       {{"sessionId", a}, {"turnId", "t2"}, {"createdAt", 20}, {"payload", Json::parse(payload_in)}});
  // The turns arrive with the times 20, 10 and 15, so neither insertion order nor id order gives
  // the expected t1, t3, t2.
  call("ai_chat_upsert_turn", {{"sessionId", a}, {"turnId", "t1"}, {"createdAt", 10}, {"payload", nullptr}});
  call("ai_chat_upsert_turn", {{"sessionId", a}, {"turnId", "t3"}, {"createdAt", 15}, {"payload", 3.5}});

  auto st = conn_.prepare("SELECT payload_json FROM ai_chat_turns WHERE id = 't2'");
  ASSERT_TRUE(st && st->step().value_or(false));
  // Stored compactly with keys sorted at each depth; the letter is plain UTF-8, while the line
  // break stays an escape because JSON allows no raw one in a string.
  EXPECT_EQ(st->get_text(0), "{\"a\":\"\xc3\xa9 \\n\",\"b\":{\"a\":null,\"y\":[{\"c\":2,\"d\":1}]},\"z\":1}");

  auto r = call_raw("ai_chat_get_session", {{"sessionId", a}});
  ASSERT_TRUE(r);
  // The payload appears as a JSON value inside the turn, not as a quoted string, and a null
  // payload is written out.
  EXPECT_NE(r->find(R"("turns":[{"id":"t1","sessionId":")" + a + R"(","createdAt":10,"payload":null},)"
                    R"({"id":"t3","sessionId":")" + a + R"(","createdAt":15,"payload":3.5},)"
                    R"({"id":"t2","sessionId":")" + a + R"(","createdAt":20,"payload":{"a":)"),
            std::string::npos)
      << *r;

  // The turn's session moved it; updatedAt is now, lastOpenedAt unchanged.
  conn_.exec("UPDATE ai_chat_sessions SET updated_at = 0");
  // The turn id alone decides insert or update: t2 exists under the other session, so its session,
  // time (20 to 5) and payload are all replaced.
  call("ai_chat_upsert_turn", {{"sessionId", b}, {"turnId", "t2"}, {"createdAt", 5}, {"payload", {{"k", 1}}}});
  auto got_b = call("ai_chat_get_session", {{"sessionId", b}});
  ASSERT_EQ(got_b["turns"].size(), 1u);
  EXPECT_EQ(got_b["turns"][0]["createdAt"], 5);
  EXPECT_EQ(got_b["turns"][0]["payload"], Json({{"k", 1}}));
  // The column was set to 0 just before, so a value over 1000 can only come from the clock.
  EXPECT_GT(got_b["session"]["updatedAt"].get<int64_t>(), 1000);
  EXPECT_EQ(got_b["session"]["lastOpenedAt"], 2);
  // Only t1 and t3 remain, so t2 was moved and not copied.
  EXPECT_EQ(call("ai_chat_get_session", {{"sessionId", a}})["turns"].size(), 2u);
}

TEST_F(ChatStore, UnknownSessionTurnFailsAndChangesNothing) {
  const std::string a = create("reader", "a", 1);
  conn_.exec("UPDATE ai_chat_sessions SET updated_at = 7");
  auto r = call_raw("ai_chat_upsert_turn",
                    {{"sessionId", "missing"}, {"turnId", "t"}, {"createdAt", 1}, {"payload", Json::object()}});
  ASSERT_FALSE(r);
  // The database itself refuses the turn and its message comes through unchanged. SQLite checks
  // foreign keys only on connections that have them switched on.
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_chat_turns"), 0);
  // The failed call did not touch the existing session's time either.
  EXPECT_EQ(scalar("SELECT updated_at FROM ai_chat_sessions"), 7);
  // Moving an existing turn to a missing session keeps it where it was.
  call("ai_chat_upsert_turn", {{"sessionId", a}, {"turnId", "t"}, {"createdAt", 1}, {"payload", 1}});
  EXPECT_FALSE(call_raw("ai_chat_upsert_turn",
                        {{"sessionId", "missing"}, {"turnId", "t"}, {"createdAt", 2}, {"payload", 2}}));
  // Filtering by the old session shows that the turn is still there, and the time 1 instead of 2
  // that the update left nothing behind.
  EXPECT_EQ(scalar("SELECT created_at FROM ai_chat_turns WHERE session_id = '" + a + "'"), 1);
}

TEST_F(ChatStore, ChangesDeleteAndClear) {
  const std::string a = create("reader", "a", 1);
  const std::string b = create("reader", "b", 2);
  const std::string t = create("thought", "t", 3);
  // The turn id includes the session id because turn ids are unique across sessions; a shared id
  // would move one turn along instead of making three.
  for (const auto& s : {a, b, t}) {
    call("ai_chat_upsert_turn", {{"sessionId", s}, {"turnId", "turn-" + s}, {"createdAt", 1}, {"payload", 1}});
  }
  // Unlike the create, this command stores the engine as given, spaces included.
  call("ai_chat_set_session_engine", {{"sessionId", a}, {"engine", " raw "}});
  // The marker is not checked against the turns: the stored ids end in the session's id, so no
  // turn is called "turn-a".
  call("ai_chat_set_session_summary", {{"sessionId", a}, {"summary", "s"}, {"lastCompactedTurnId", "turn-a"}});
  auto got = call("ai_chat_get_session", {{"sessionId", a}})["session"];
  EXPECT_EQ(got["engine"], " raw ");
  EXPECT_EQ(got["summary"], "s");
  EXPECT_EQ(got["lastCompactedTurnId"], "turn-a");
  // Changing the engine or the summary does not count as opening the session.
  EXPECT_EQ(got["lastOpenedAt"], 1);
  // Leaving the marker out clears it; it does not keep the earlier value.
  call("ai_chat_set_session_summary", {{"sessionId", a}, {"summary", ""}});
  EXPECT_TRUE(call("ai_chat_get_session", {{"sessionId", a}})["session"]["lastCompactedTurnId"].is_null());

  // Changes of an id nobody has answer ok and create nothing.
  for (const char* name : {"ai_chat_touch_session", "ai_chat_delete_session"}) {
    EXPECT_EQ(call(name, {{"sessionId", "nobody"}}), Json({{"ok", true}}));
  }
  EXPECT_EQ(call("ai_chat_set_session_title", {{"sessionId", "nobody"}, {"title", "x"}}), Json({{"ok", true}}));
  EXPECT_EQ(call("ai_chat_clear_sessions", {{"kind", "nobody"}}), Json({{"ok", true}}));
  // The three sessions from the start, so the calls above neither added nor removed one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_chat_sessions"), 3);

  call("ai_chat_delete_session", {{"sessionId", a}});
  auto missing = call_raw("ai_chat_get_session", {{"sessionId", a}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not_found");
  // Deleting a session takes its turns with it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_chat_turns WHERE session_id = '" + a + "'"), 0);

  call("ai_chat_clear_sessions", {{"kind", "reader"}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_chat_sessions"), 1);
  // Clearing a kind removes its turns too; the one left belongs to the thought session.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_chat_turns"), 1);
  EXPECT_EQ(call("ai_chat_list_sessions", {{"kind", "thought"}}).size(), 1u);
}

TEST_F(ChatStore, BadStoredPayloadAndRefusedArguments) {
  const std::string a = create("reader", "a", 1);
  call("ai_chat_upsert_turn", {{"sessionId", a}, {"turnId", "ok"}, {"createdAt", 1}, {"payload", 1}});
  // Text stored in another form (an older writer, a hand edit) reads back
  // in the stored form.
  conn_.exec("INSERT INTO ai_chat_turns VALUES ('loose', '" + a + "', 2, ' { \"b\": 1.50, \"a\": \"\\u00e9\" } ')");
  auto loose = call_raw("ai_chat_get_session", {{"sessionId", a}});
  ASSERT_TRUE(loose);
  // The keys are sorted, 1.50 becomes 1.5 and the escape becomes the letter. The closing brackets
  // show that this is the last turn, by its time 2.
  EXPECT_NE(loose->find("\"payload\":{\"a\":\"\xc3\xa9\",\"b\":1.5}}]}"), std::string::npos) << *loose;
  // One payload that cannot be parsed fails the reading of the whole session instead of dropping
  // that turn.
  conn_.exec("INSERT INTO ai_chat_turns VALUES ('bad', '" + a + "', 3, '{\"x\": ')");
  auto r = call_raw("ai_chat_get_session", {{"sessionId", a}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();

  struct Case { const char* name; Json args; const char* error; };
  // A left-out payload is an error, a fractional time is not rounded, and a number is not turned
  // into a string. The messages are compared in full, so their wording is part of what callers
  // get.
  const Case cases[] = {
      {"ai_chat_upsert_turn", {{"sessionId", a}, {"turnId", "t"}, {"createdAt", 1}},
       "invalid args `args` for command `ai_chat_upsert_turn`: missing field `payload`"},
      {"ai_chat_upsert_turn", {{"sessionId", a}, {"turnId", "t"}, {"createdAt", 1.5}, {"payload", 1}},
       "invalid args `args` for command `ai_chat_upsert_turn`: invalid type: floating point `1.5`, expected i64"},
      {"ai_chat_get_session", Json::array(),
       "invalid args `args` for command `ai_chat_get_session`: invalid length 0, expected struct "
       "AiChatGetSessionArgs with 1 element"},
      {"ai_chat_list_sessions", {{"kind", 3}},
       "invalid args `args` for command `ai_chat_list_sessions`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = call_raw(c.name, c.args);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error);
  }
  // The array form with an explicit null payload is a value, not a gap.
  EXPECT_TRUE(call_raw("ai_chat_upsert_turn", Json::array({a, "arr", 3, nullptr})));
}

}  // namespace
