#include <gtest/gtest.h>

#include <functional>

#include "roam/card_scan.hpp"
#include "roam/commands.hpp"
#include "roam/repo.hpp"
#include "stats/support.hpp"

using stats_test::DataDir;

namespace {

// The review state rows that matter to the review, in a comparable form.
std::string states(DataDir& d) {
  auto st = d.conn().prepare(
      "SELECT quote(annotation_id) || ' ' || due_day || ' ' || suspended FROM roam_review_state "
      "ORDER BY annotation_id");
  EXPECT_TRUE(st);
  std::string out;
  while (*st->step()) out += st->get_text(0) + "\n";
  return out;
}

void state_row(DataDir& d, const std::string& id_sql, const char* due_day, int suspended) {
  d.exec("INSERT INTO roam_review_state (annotation_id, due_day, suspended, created_at, updated_at) VALUES (" +
         id_sql + ", '" + due_day + "', " + std::to_string(suspended) + ", 0, 0)");
}

struct Case {
  const char* name;
  std::function<void(DataDir&)> fill;
};

std::vector<Case> cases() {
  return {
      {"empty", [](DataDir&) {}},
      {"every card has a state",
       [](DataDir& d) {
         d.annotation("a", "b", "note", "one", 1);
         d.annotation("b", "b", "note", "two", 2);
         d.annotation("c", "b", "note", "three", 3);
         state_row(d, "'a'", "2000-01-01", 0);
         state_row(d, "'b'", "2999-01-01", 0);  // not due yet
         state_row(d, "'c'", "2000-01-01", 1);  // suspended
       }},
      {"states of notes that are no longer cards",
       [](DataDir& d) {
         d.annotation("blank", "b", "note", "   ", 1);
         d.annotation("breaks", "b", "note", "\n", 2);
         d.annotation("high", "b", "highlight", "text", 3);
         d.annotation("gone", "b", "note", "text", 4, 4, 5);
         d.annotation("null", "b", "note", std::nullopt, 6);
         d.annotation("card", "b", "note", "idea", 7);
         for (const char* id : {"'blank'", "'breaks'", "'high'", "'gone'", "'null'", "'card'", "'orphan'"}) {
           state_row(d, id, "2000-01-01", 0);
         }
       }},
      {"new cards are seeded",
       [](DataDir& d) {
         d.annotation("old", "b", "note", "idea", 1);
         d.annotation("new", "b", "note", "idea", 2);
         d.annotation("Old", "b", "note", "idea", 3);  // ids differ by case
         state_row(d, "'old'", "2000-01-01", 0);
       }},
      {"ids that are not text",
       [](DataDir& d) {
         d.annotation("ab", "b", "note", "idea", 1);
         d.exec("INSERT INTO annotations (id, book_id, type, range_start_json, range_end_json, color_slot, "
                "style_kind, note_text, created_at, updated_at) VALUES (X'6162', 'b', 'note', '{}', '{}', 0, "
                "'highlight', 'idea', 1, 1)");
         state_row(d, "'ab'", "2000-01-01", 0);
       }},
      {"ids whose byte order differs from a signed or folded one",
       [](DataDir& d) {
         // Bytes above 0x7F sort after ASCII; a prefix sorts first; case
         // is significant. States sit between, before and after the cards.
         d.exec("BEGIN");
         for (const char* id : {"a", "ab", "abc", "B", "z", "\xC3\xA9", "\xE4\xB8\xAD", "~"}) {
           d.annotation(id, "b", "note", "idea", 1);
         }
         for (const char* id : {"'A'", "'ab'", "'abd'", "'z'", "'\xC3\xA9'", "'\xC3'", "'0'", "'\xF0'"}) {
           state_row(d, id, "2000-01-01", 0);
         }
         d.exec("COMMIT");
       }},
      {"every card has a state, all interleaved with states of other rows",
       [](DataDir& d) {
         d.exec("BEGIN");
         for (int i = 0; i < 40; ++i) {
           const std::string id = "n" + std::to_string(i * 7 % 40);
           d.annotation(id, "b", i % 5 == 0 ? "highlight" : "note", "idea", i);
           state_row(d, "'" + id + "'", i % 3 == 0 ? "2999-01-01" : "2000-01-01", i % 4 == 0 ? 1 : 0);
           state_row(d, "'" + id + "x'", "2000-01-01", 0);
         }
         d.exec("COMMIT");
       }},
      {"a text id matched only by a blob state",
       [](DataDir& d) {
         d.annotation("ab", "b", "note", "idea", 1);
         state_row(d, "X'6162'", "2000-01-01", 0);
       }},
  };
}

// The overview answers the same count and leaves the same review states as
// seeding every card and counting with the statements themselves.
TEST(RoamOverviewScan, SameCountAndStatesAsSeedAndCountStatements) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    DataDir fast, reference;
    c.fill(fast);
    c.fill(reference);

    auto overview = roam::commands::roam_get_overview(fast.state());
    ASSERT_TRUE(overview) << overview.error();

    ASSERT_TRUE(roam::repo::seed_review_state(reference.conn(), 1));
    auto today = roam::repo::local_today(reference.conn());
    ASSERT_TRUE(today);
    auto due = roam::repo::count_due(reference.conn(), *today);
    ASSERT_TRUE(due);

    EXPECT_EQ(overview->due_count, *due);
    EXPECT_EQ(states(fast), states(reference));
  }
}

// The scan alone, before any seeding, against the statements: the cards
// without a state and the due count. A card the merge failed to pair with
// its state would only send the overview to the slower statements, so the
// figures are compared here directly.
TEST(RoamOverviewScan, ScanFiguresEqualTheStatements) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    DataDir d;
    c.fill(d);
    auto today = roam::repo::local_today(d.conn());
    ASSERT_TRUE(today);
    auto scan = roam::repo::scan_cards(d.conn(), *today);
    ASSERT_TRUE(scan) << scan.error();
    auto due = roam::repo::count_due(d.conn(), *today);
    ASSERT_TRUE(due);
    auto st = d.conn().prepare(
        "SELECT COUNT(*) FROM annotations a WHERE a.deleted_at IS NULL AND a.type = 'note' "
        "AND a.note_text IS NOT NULL AND TRIM(a.note_text) <> '' "
        "AND NOT EXISTS (SELECT 1 FROM roam_review_state s WHERE s.annotation_id = a.id)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(scan->without_state, st->get_int64(0));
    EXPECT_EQ(scan->due, *due);
  }
}

}  // namespace
