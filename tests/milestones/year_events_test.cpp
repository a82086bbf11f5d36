/*
 * Fills a reading database with daily totals and finished books, lists the milestones of a year
 * and compares the events with hand-computed ones. Listing is also what writes: it derives
 * milestones from the stored reading, saves them in `milestone_events` under a dedupe key and
 * answers from there, so a test can list first and then inspect the table. Days and years are
 * local, so tests that depend on them set the zone before they create the database or convert a
 * time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "milestones/repo.hpp"
#include "stats/support.hpp"

using stats_test::DataDir;
using stats_test::Json;
using stats_test::ScopedTz;

namespace {

// Five hours behind UTC all year, so a late local evening is the next UTC day.
constexpr const char* kTz = "EST5";

Json list(DataDir& d, int year) { return d.call("milestones_list_year_events", {{"args", {{"year", year}}}}); }

// The key is pasted into the SQL text, so it must not contain a quote.
void day(DataDir& d, const std::string& key, int64_t ms) {
  d.exec("INSERT INTO reading_daily (day, active_ms, sessions, updated_at) VALUES ('" + key + "', " +
         std::to_string(ms) + ", 1, 0)");
}

// Consecutive days of reading from `first` on (a day key), one minute each.
void run_of_days(DataDir& d, const std::string& first, int n) {
  for (int i = 0; i < n; ++i) {
    // SQLite does the date arithmetic, so runs cross month ends and leap days correctly:
    // 2024-02-01 plus 29 days is 2024-03-01.
    auto key = d.text("SELECT date('" + first + "', '+" + std::to_string(i) + " day')");
    day(d, *key, 60'000);
  }
}

// The `utc` modifier reads the text as local time and converts it, so the result depends on the
// zone in force. Call this only while a `ScopedTz` is alive.
int64_t local_ms(DataDir& d, const std::string& local_time) {
  return d.scalar("SELECT CAST(strftime('%s', '" + local_time + "', 'utc') AS INTEGER) * 1000");
}

// Drops the id and the exact time, leaving kind, day and meta to be compared as plain text.
std::vector<std::string> summary(const Json& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["kind"].get<std::string>() + "@" + e["day"].get<std::string>() + " " +
                                             core::json::compact(e["meta"]));
  return out;
}

}  // namespace

TEST(Milestones, HoursThresholdFiresOnTheDayItIsReachedAndOnlyOnce) {
  ScopedTz tz(kTz);
  DataDir d;
  day(d, "2024-01-10", 20'000'000);
  // This brings the sum to 35,999,999 ms, one short of ten hours. The single millisecond of the
  // next day reaches the threshold exactly, and that is enough to fire.
  day(d, "2024-03-02", 15'999'999);
  day(d, "2024-03-03", 1);  // 36,000,000 ms in all
  const Json first = list(d, 2024);
  EXPECT_EQ(summary(first), (std::vector<std::string>{R"(read_hours@2024-03-03 {"hours":10})"}));
  EXPECT_EQ(d.text("SELECT dedupe_key FROM milestone_events"), "read_hours:2024:10");
  // The second listing must return the very same events, ids included, so the stored row is reused
  // and not written anew.
  EXPECT_EQ(list(d, 2024), first);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM milestone_events"), 1);
}

TEST(Milestones, AHundredHoursInOneDayFiresEveryHoursThreshold) {
  ScopedTz tz(kTz);
  DataDir d;
  day(d, "2024-07-04", 360'000'000);
  auto s = summary(list(d, 2024));
  // All three fall on one day, so sorting removes any dependence on their order. As text, 100
  // comes before 10, because a zero sorts before the closing brace.
  std::sort(s.begin(), s.end());
  EXPECT_EQ(s, (std::vector<std::string>{R"(read_hours@2024-07-04 {"hours":100})",
                                         R"(read_hours@2024-07-04 {"hours":10})",
                                         R"(read_hours@2024-07-04 {"hours":50})"}));
}

TEST(Milestones, StreaksCountConsecutiveDaysWithinTheYear) {
  ScopedTz tz(kTz);
  {
    DataDir d;  // 7 days, a day stored with zero time, 7 more days
    run_of_days(d, "2024-01-10", 7);
    day(d, "2024-01-17", 0);
    run_of_days(d, "2024-01-18", 7);
    // The zero day breaks the run, so 14 days are never reached. The second run of seven adds no
    // event of its own: a streak length fires once in the year, on the day first reached.
    EXPECT_EQ(summary(list(d, 2024)), (std::vector<std::string>{R"(streak_days@2024-01-16 {"days":7})"}));
  }
  {
    DataDir d;  // a run from 28 December counts from 1 January of the listed year
    run_of_days(d, "2023-12-28", 10);  // to 2024-01-06: six days inside 2024
    EXPECT_EQ(list(d, 2024), Json::array());
    // The four December days are too few for 2023 as well, so a run of ten fires in neither year.
    EXPECT_EQ(list(d, 2023), Json::array());
    run_of_days(d, "2024-01-07", 1);
    // The earlier empty listing does not settle the year: a day added later is picked up by the
    // next call.
    EXPECT_EQ(summary(list(d, 2024)), (std::vector<std::string>{R"(streak_days@2024-01-07 {"days":7})"}));
  }
  {
    DataDir d;  // 30 days in a row fire 7, 14 and 30 on their own days
    run_of_days(d, "2024-02-01", 30);
    // The days are the first plus 6, 13 and 29. At one minute a day the total stays far below ten
    // hours, so no hours event joins them.
    EXPECT_EQ(summary(list(d, 2024)), (std::vector<std::string>{R"(streak_days@2024-03-01 {"days":30})",
                                                                R"(streak_days@2024-02-14 {"days":14})",
                                                                R"(streak_days@2024-02-07 {"days":7})"}));
  }
}

TEST(Milestones, BookFinishedLateOnNewYearsEveBelongsToThatYear) {
  ScopedTz tz(kTz);
  DataDir d;
  const int64_t at = local_ms(d, "2024-12-31 23:30:00");
  d.book("b1", "Dune", std::nullopt, at);
  // In UTC this finish is 04:30 on 1 January 2025, so listing 2025 first shows that the UTC date
  // is not used.
  EXPECT_EQ(list(d, 2025), Json::array());
  auto r = d.call_raw("milestones_list_year_events", {{"args", {{"year", 2024}}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  const Json events = Json::parse(*r);
  ASSERT_EQ(events.size(), 1u);
  const std::string id = events[0]["id"];
  // The raw text is compared because a comparison of parsed JSON would not notice a change in key
  // order.
  EXPECT_EQ(*r, R"([{"id":")" + id + R"(","kind":"finish_book","occurredAt":)" + std::to_string(at) +
                    R"(,"day":"2024-12-31","meta":{"author":null,"bookId":"b1","finishIndex":1,"title":"Dune"}}])");
  // The finish time is part of the key, so finishing the same book again makes a new event.
  EXPECT_EQ(d.text("SELECT dedupe_key FROM milestone_events"), "finish_book:b1:" + std::to_string(at));
  // The stored meta has no `finishIndex`; it is worked out when the year is listed.
  EXPECT_EQ(d.text("SELECT meta_json FROM milestone_events"), R"({"author":null,"bookId":"b1","title":"Dune"})");
}

TEST(Milestones, FinishIndexCountsEveryFinishOfATitleOverAllYears) {
  ScopedTz tz(kTz);
  DataDir d;
  const int64_t first = local_ms(d, "2023-05-01 10:00:00");
  const int64_t again = local_ms(d, "2024-02-01 10:00:00");
  const int64_t other = local_ms(d, "2024-03-01 10:00:00");
  const int64_t same_title = local_ms(d, "2024-04-01 10:00:00");
  // The first finish was written live; the book was reset and finished again.
  ASSERT_TRUE(milestones::repo::insert_event(d.conn(), "e-first", "finish_book", first,
                                             "finish_book:b1:" + std::to_string(first),
                                             R"({"author":"F. H.","bookId":"b1","title":"Dune"})")
                  .has_value());
  d.book("b1", "Dune", "F. H.", again);
  d.book("b2", "Other", std::nullopt, other);
  d.book("b3", "Dune", std::nullopt, same_title);  // another book, same title
  d.book("b4", "Never finished", std::nullopt, std::nullopt);
  // A stored meta that does not parse is answered as an object and counts under the empty title.
  ASSERT_TRUE(milestones::repo::insert_event(d.conn(), "e-bad", "finish_book", other + 1, "k", "not json").has_value());

  std::map<std::string, std::string> by_book;
  for (const auto& e : list(d, 2024)) {
    const auto& m = e["meta"];
    by_book[m.contains("bookId") ? m["bookId"].get<std::string>() : "?"] = core::json::compact(m);
  }
  // The index counts by title and not by book: Dune is finished in 2023, in February 2024 and, as
  // b3, in April, which gives 1, 2 and 3. b4 has no finish time and yields no event.
  EXPECT_EQ(by_book, (std::map<std::string, std::string>{
                         {"b1", R"({"author":"F. H.","bookId":"b1","finishIndex":2,"title":"Dune"})"},
                         {"b2", R"({"author":null,"bookId":"b2","finishIndex":1,"title":"Other"})"},
                         {"b3", R"({"author":null,"bookId":"b3","finishIndex":3,"title":"Dune"})"},
                         {"?", R"({"finishIndex":1})"}}));
  EXPECT_EQ(list(d, 2023)[0]["meta"]["finishIndex"], 1);
  // Newest day first.
  const Json events = list(d, 2024);
  EXPECT_EQ(events[0]["day"], "2024-04-01");
  EXPECT_EQ(events[events.size() - 1]["day"], "2024-02-01");
}

TEST(Milestones, Refusals) {
  DataDir d;
  auto top_level = d.call_raw("milestones_list_year_events", {{"year", 2024}});
  ASSERT_FALSE(top_level.has_value());
  EXPECT_EQ(top_level.error(),
            "invalid args `args` for command `milestones_list_year_events`: command milestones_list_year_events "
            "missing required key args");
  // Beyond the date functions' range the walk cannot step its days.
  auto far = d.call_raw("milestones_list_year_events", {{"args", {{"year", 10000}}}});
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error(), "Invalid column type Null at index: 0, name: day");
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM milestone_events"), 0);
  EXPECT_EQ(list(d, 0), Json::array());
}
