/*
 * Checks which notes count as review cards, how many are due, and the order, fields and size of
 * the queue. `roam_get_overview` also creates the review state of cards that have none, so a test
 * calls it before changing due days with SQL. Order and exact reply text are checked on one small
 * set of cards, which is then filled up with more to test the limit.
 */
#include <gtest/gtest.h>

#include "stats/support.hpp"

using stats_test::DataDir;
using stats_test::Json;

namespace {

Json queue(DataDir& d, int64_t limit) { return d.call("roam_list_queue", {{"args", {{"limit", limit}}}}); }
int64_t due_count(DataDir& d) { return d.call("roam_get_overview")["dueCount"].get<int64_t>(); }

// Keeps the order of the reply, so a test that cares only about membership sorts the result first.
std::vector<std::string> ids(const Json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["annotationId"].get<std::string>());
  return out;
}

}  // namespace

TEST(RoamQueue, NothingToReview) {
  DataDir d;
  EXPECT_EQ(d.call_raw("roam_get_overview").value_or(""), R"({"dueCount":0})");
  EXPECT_EQ(queue(d, 5), Json::array());
}

TEST(RoamQueue, WhichNotesAreCards) {
  DataDir d;
  d.annotation("spaces", "b", "note", "   ", 1);
  d.annotation("breaks", "b", "note", "\n\t", 2);       // TRIM strips spaces only
  d.annotation("highlight", "b", "highlight", "text", 3);
  d.annotation("deleted", "b", "note", "text", 4, 4, 5);
  d.annotation("no-text", "b", "note", std::nullopt, 6);
  d.annotation("plain", "b", "note", "idea", 7);
  d.annotation("suspended", "b", "note", "idea", 8);
  // The state is inserted before the first command, so seeding finds one already there. Its due
  // day is long past, which leaves the suspended flag as the one thing that keeps the card out.
  d.exec("INSERT INTO roam_review_state (annotation_id, due_day, suspended, created_at, updated_at) "
         "VALUES ('suspended', '2000-01-01', 1, 0, 0)");

  auto items = queue(d, 20);
  auto got = ids(items);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"breaks", "plain"}));
  EXPECT_EQ(due_count(d), 2);
  // Every card got its state, due today, with the table defaults.
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_state WHERE due_day = date('now', 'localtime') AND "
                     "ease_factor = 2.5 AND repetitions = 0 AND interval_days = 0 AND lapses = 0 AND "
                     "last_reviewed_at IS NULL AND created_at = updated_at"),
            2);
  // A card leaves while its note is blank and comes back with its old state.
  d.exec("UPDATE roam_review_state SET repetitions = 4 WHERE annotation_id = 'plain'");
  d.exec("UPDATE annotations SET note_text = ' ' WHERE id = 'plain'");
  EXPECT_EQ(due_count(d), 1);
  d.exec("UPDATE annotations SET note_text = 'back' WHERE id = 'plain'");
  // The count of 4 was set by hand above; a state created afresh would have 0.
  EXPECT_EQ(d.scalar("SELECT repetitions FROM roam_review_state WHERE annotation_id = 'plain'"), 4);
  EXPECT_EQ(due_count(d), 2);
}

TEST(RoamQueue, OrderFieldsAndLimit) {
  DataDir d;
  d.book("b1", "A \"quoted\" title", std::nullopt, std::nullopt);
  d.annotation("today-old", "b1", "note", "n1", 10, 100, std::nullopt, "ex", "ch1.xhtml");
  d.annotation("today-new", "b1", "note", "n2", 10, 200);
  // No book with this id is inserted. The card is still listed, with an empty title.
  d.annotation("yesterday", "gone-book", "note", "n3", 10, 50);
  d.annotation("tomorrow", "b1", "note", "n4", 10, 300);
  // Creates the states first; without them the two updates below would match no rows.
  d.call("roam_get_overview");
  d.exec("UPDATE roam_review_state SET due_day = date('now', 'localtime', '-1 day') WHERE annotation_id = 'yesterday'");
  d.exec("UPDATE roam_review_state SET due_day = date('now', 'localtime', '+1 day') WHERE annotation_id = 'tomorrow'");

  auto r = d.call_raw("roam_list_queue", {{"args", {{"limit", 20}}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  const Json items = Json::parse(*r);
  // The earliest due day comes first, then the latest update within a day: yesterday leads despite
  // its time of 50, and 200 goes before 100. The card due tomorrow is left out.
  EXPECT_EQ(ids(items), (std::vector<std::string>{"yesterday", "today-new", "today-old"}));
  EXPECT_EQ(due_count(d), 3);
  const std::string today = *d.text("SELECT date('now', 'localtime')");
  const std::string yesterday = *d.text("SELECT date('now', 'localtime', '-1 day')");
  // Looks in the raw text because a comparison of parsed JSON would not notice a changed member
  // order. A missing excerpt becomes an empty string, but a missing chapter key stays null.
  EXPECT_NE(r->find(R"({"annotationId":"yesterday","bookId":"gone-book","bookTitle":"","chapterKey":null,)"
                    R"("excerpt":"","noteText":"n3","dueDay":")" + yesterday + R"(","repetitions":0})"),
            std::string::npos)
      << *r;
  EXPECT_NE(r->find(R"({"annotationId":"today-old","bookId":"b1","bookTitle":"A \"quoted\" title",)"
                    R"("chapterKey":"ch1.xhtml","excerpt":"ex","noteText":"n1","dueDay":")" + today +
                    R"(","repetitions":0})"),
            std::string::npos)
      << *r;

  // The limit is held to 1..20.
  for (int i = 0; i < 22; ++i) d.annotation("more" + std::to_string(i), "b1", "note", "x", 10, 1);
  struct Case { int64_t limit; size_t size; };
  // 25 cards are due by now, so each size follows from the limit and not from a lack of cards: 0
  // and -5 are raised to 1, 21 and 1000 are cut to 20.
  for (const auto& c : {Case{0, 1}, Case{-5, 1}, Case{2, 2}, Case{21, 20}, Case{1000, 20}}) {
    EXPECT_EQ(queue(d, c.limit).size(), c.size) << c.limit;
  }
  // The overview counts all due cards, 3 from before and 22 new ones, without the queue's limit.
  EXPECT_EQ(due_count(d), 25);
  // The limit has no default; leaving it out is an error.
  auto missing = d.call_raw("roam_list_queue", {{"args", Json::object()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "invalid args `args` for command `roam_list_queue`: missing field `limit`");
}
