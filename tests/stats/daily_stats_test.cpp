/*
 * Exercises the reading statistics commands: deltas go in through stats_apply_daily_deltas and
 * come back through the year listing and the range summary, with direct SQL for what the replies
 * don't show. A delta adds time and sessions to its day in reading_daily and links its books to
 * that day in reading_daily_books. The deltas of one call are stored together or not at all, which
 * the tests check with bad arguments and with a trigger that fails midway. Some replies are
 * compared as raw text, which fixes the order of their keys too.
 */
#include <gtest/gtest.h>

#include <limits>

#include "program/table.hpp"
#include "stats/support.hpp"

using stats_test::DataDir;
using stats_test::Json;

namespace {

// In a call, a braced list of plain strings such as {"b1", "b2"} becomes a JSON array; without the
// last argument the delta names no books.
Json delta(const std::string& day, int64_t ms, int64_t sessions, Json books = Json::array()) {
  return {{"day", day}, {"addActiveMs", ms}, {"addSessions", sessions}, {"bookIds", books}};
}

Json apply(DataDir& d, Json deltas) { return d.call("stats_apply_daily_deltas", {{"args", {{"deltas", deltas}}}}); }

Json year(DataDir& d, int y) { return d.call("stats_list_year_daily", {{"args", {{"year", y}}}}); }

}  // namespace

TEST(DailyStats, DeltasAddUpPerDayAndBooksOncePerDay) {
  DataDir d;
  EXPECT_EQ(apply(d, Json::array({delta("2024-03-01", 1000, 1, {"b1", "b1", "b2"}),
                                  delta("2024-03-01", 500, 2, {"b2"}),
                                  delta("2024-03-02", -5000, 1),  // negative time adds nothing
                                  delta("2024-03-03", -1, -1)})),  // still creates the day
            Json({{"ok", true}}));
  apply(d, Json::array({delta("2024-03-01", 250, 0, {"b1", "b3"})}));

  auto r = d.call_raw("stats_list_year_daily", {{"args", {{"year", 2024}}}});
  ASSERT_TRUE(r.has_value());
  // The first day adds up over both calls: 1000 + 500 + 250 = 1750 ms and 1 + 2 + 0 = 3 sessions.
  // The days with negative input are listed with zeros instead of being left out.
  EXPECT_EQ(*r,
            R"([{"day":"2024-03-01","activeMs":1750,"sessions":3},{"day":"2024-03-02","activeMs":0,"sessions":1},)"
            R"({"day":"2024-03-03","activeMs":0,"sessions":0}])");
  // Six mentions of b1, b2 and b3, within a delta, across deltas and across calls, leave one row
  // for each book on that day.
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM reading_daily_books WHERE day = '2024-03-01'"), 3);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM reading_daily_books"), 3);
  // One update time per call, on every day it touched.
  EXPECT_EQ(d.scalar("SELECT COUNT(DISTINCT updated_at) FROM reading_daily WHERE day > '2024-03-01'"), 1);
}

TEST(DailyStats, EmptyDeltaListNeedsNoDatabase) {
  testing_support::TempDir dir;
  // Two folder levels are missing, so any attempt to open or create the database would fail or
  // leave a trace. The check at the end looks at the upper level, which catches even a partly
  // created path.
  commands::Context ctx{core::AppState::from_app_data_dir(dir / "missing" / "deeper"), {}, {}};
  commands::Payload p;
  p.value = {{"args", {{"deltas", Json::array()}}}};
  auto r = commands::call(program::build_table(), "stats_apply_daily_deltas", p, ctx);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, R"({"ok":true})");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(DailyStats, RefusedArgumentsWriteNothing) {
  DataDir d;
  struct Case { Json payload; const char* error; };
  // The first case puts a valid delta before the bad one, so storing deltas as they are read would
  // leave 2024-01-01 behind. Its 1500.5 is refused, not rounded.
  const Case cases[] = {
      {{{"args", {{"deltas", Json::array({delta("2024-01-01", 1, 1), {{"day", "2024-01-02"}, {"addActiveMs", 1500.5},
                                                                      {"addSessions", 1}, {"bookIds", Json::array()}}})}}}},
       "invalid args `args` for command `stats_apply_daily_deltas`: invalid type: floating point `1500.5`, expected i64"},
      {{{"args", {{"deltas", Json::array({"2024-01-01"})}}}},
       "invalid args `args` for command `stats_apply_daily_deltas`: invalid type: string \"2024-01-01\", expected "
       "struct ApplyDailyDeltaDto"},
      {{{"args", {{"deltas", Json::array({delta("2024-01-01", 1, 1, Json::array({nullptr}))})}}}},
       "invalid args `args` for command `stats_apply_daily_deltas`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = d.call_raw("stats_apply_daily_deltas", c.payload);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM reading_daily"), 0);
  // The array form of an element reads like the object form.
  apply(d, Json::array({Json::array({"2024-01-05", 10, 1, Json::array({"b"})})}));
  // The positions stand for day, added time, added sessions and books, in that order. Only this
  // day is listed, so the refused calls left nothing in the year.
  EXPECT_EQ(year(d, 2024), Json::parse(R"([{"day":"2024-01-05","activeMs":10,"sessions":1}])"));
}

TEST(DailyStats, FailingDeltaStoresNothingOfItsCall) {
  DataDir d;
  // Only the book 'bad' is refused, in the second of three deltas. By then the first delta and
  // 'good' come earlier in the list, so zero rows in both tables require one transaction around
  // the whole call.
  d.exec(
      "CREATE TRIGGER refuse_book BEFORE INSERT ON reading_daily_books WHEN NEW.book_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused book'); END");
  auto r = d.call_raw("stats_apply_daily_deltas",
                      {{"args", {{"deltas", Json::array({delta("2024-05-01", 100, 1, {"ok"}),
                                                         delta("2024-05-02", 100, 1, {"good", "bad"}),
                                                         delta("2024-05-03", 100, 1)})}}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "refused book");
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM reading_daily"), 0);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM reading_daily_books"), 0);
}

TEST(DailyStats, DaySumsSaturateInsteadOfTurningReal) {
  DataDir d;
  // Ten below the largest value. Adding big to itself overflows widely, and adding 20 to it passes
  // the maximum by only 10; both sums must stop at the maximum, and the later call that adds 1
  // must leave them there.
  const int64_t big = std::numeric_limits<int64_t>::max() - 10;
  apply(d, Json::array({delta("2024-06-01", big, big), delta("2024-06-01", big, 20)}));
  apply(d, Json::array({delta("2024-06-01", 1, 1)}));
  // SQLite turns an integer addition that overflows into a floating-point value, so the stored
  // type is checked as well as the number.
  EXPECT_EQ(d.text("SELECT typeof(active_ms) || typeof(sessions) FROM reading_daily"), "integerinteger");
  const Json days = year(d, 2024);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0]["activeMs"].get<int64_t>(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(days[0]["sessions"].get<int64_t>(), std::numeric_limits<int64_t>::max());
  // The milestone walk over the same row still runs.
  EXPECT_EQ(d.call("milestones_list_year_events", {{"args", {{"year", 2024}}}}).size(), 3u);
}

TEST(DailyStats, YearListingBounds) {
  DataDir d;
  // Each year asked for below has neighbours just outside it, such as 2023-12-31 and 2025-01-01
  // around 2024, and a leap day inside.
  apply(d, Json::array({delta("2023-12-31", 1, 1), delta("2024-01-01", 2, 1), delta("2024-02-29", 3, 1),
                        delta("2024-12-31", 4, 1), delta("2025-01-01", 5, 1), delta("0998-12-31", 6, 1),
                        delta("0999-01-01", 7, 1), delta("0999-12-31", 8, 1), delta("1000-01-01", 9, 1)}));
  auto days_of = [&](int y) {
    std::vector<std::string> out;
    for (const auto& e : year(d, y)) out.push_back(e["day"].get<std::string>());
    return out;
  };
  EXPECT_EQ(days_of(2024), (std::vector<std::string>{"2024-01-01", "2024-02-29", "2024-12-31"}));
  // Days are stored as text with four-digit years, so 999 has to be compared as "0999". Without
  // the zero, "999-01-01" would sort behind all of these days.
  EXPECT_EQ(days_of(999), (std::vector<std::string>{"0999-01-01", "0999-12-31"}));
  EXPECT_EQ(year(d, 2030), Json::array());
  // 2147483648 is one more than the largest 32-bit integer; it is refused while the arguments are
  // read and not wrapped to a negative year.
  auto bad = d.call_raw("stats_list_year_daily", {{"args", {{"year", 2147483648LL}}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "invalid args `args` for command `stats_list_year_daily`: invalid value: integer `2147483648`, expected i32");
}

TEST(DailyStats, RangeSummary) {
  DataDir d;
  apply(d, Json::array({delta("2024-04-01", 1000, 1, {"a"}), delta("2024-04-02", 0, 2, {"a", "b"}),
                        delta("2024-04-03", 3000, 1, {"c"}), delta("2024-04-04", 9999, 9, {"z"})}));
  const int64_t t0 = 1'700'000'000'000;
  d.annotation("h1", "a", "highlight", std::nullopt, t0);        // at the start: counts
  d.annotation("h2", "a", "highlight", "with text", t0 + 5);
  d.annotation("n1", "a", "note", "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xE5\x90\x97", t0 + 1);  // 5 chars
  d.annotation("n2", "a", "note", std::nullopt, t0 + 2);         // 0 chars
  d.annotation("n3", "a", "note", "abc", t0 + 3, 0, t0 + 4);     // deleted
  d.annotation("x1", "a", "bookmark", "zzz", t0 + 3);           // neither kind
  d.annotation("n4", "a", "note", "late", t0 + 100);             // at the end: excluded

  auto r = d.call_raw("stats_get_range_summary",
                      {{"args", {{"startDay", "2024-04-01"}, {"endDay", "2024-04-03"}, {"startAtMs", t0},
                                 {"endAtMs", t0 + 100}}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Time is 1000 + 0 + 3000 = 4000 and sessions 1 + 2 + 1 = 4. The second day has sessions but no
  // time, so activeDays is 2. Book a counts once although it was read on two days. The notes are
  // n1 and n2, with 5 + 0 characters; n1 takes 15 bytes in UTF-8, so the length isn't counted in
  // bytes.
  EXPECT_EQ(*r,
            R"({"activeMs":4000,"sessions":4,"activeDays":2,"distinctBooks":3,"highlightCount":2,"noteCount":2,)"
            R"("noteChars":5})");

  // Both ranges run backwards, which is no error: the reply is the full record with zeros, not
  // nulls.
  const Json reversed = d.call("stats_get_range_summary", {{"args", {{"startDay", "2024-04-03"},
                                                                      {"endDay", "2024-04-01"},
                                                                      {"startAtMs", t0 + 100},
                                                                      {"endAtMs", t0}}}});
  EXPECT_EQ(reversed, Json::parse(R"({"activeMs":0,"sessions":0,"activeDays":0,"distinctBooks":0,)"
                                  R"("highlightCount":0,"noteCount":0,"noteChars":0})"));
}
