/*
 * Tests `roam_apply_action`, which moves a card's row in `roam_review_state` to its next due day
 * and writes a matching row to `roam_review_logs`. A test usually calls `card` to make a note and
 * have the overview seed its state, then sends answers with `act` or `answer`, and reads the
 * result back with `state` or SQL. The tests cover the interval and ease rules, extreme stored
 * values, cleaning of the input, and that state and log change together, also when two threads
 * answer at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "stats/support.hpp"

using stats_test::DataDir;
using stats_test::Json;

namespace {

// Returns the raw result so that tests can look at errors. A null session is left out of the
// request altogether, so a test that wants to send an explicit null has to build its own
// arguments.
core::Result<std::string> act(DataDir& d, const Json& id, const Json& action, const Json& session = Json()) {
  Json args = {{"annotationId", id}, {"action", action}};
  if (!session.is_null()) args["sessionId"] = session;
  return d.call_raw("roam_apply_action", {{"args", args}});
}

// For answers that must succeed. The reply is JSON text, hence the quotes around ok. A failed
// ASSERT leaves this helper but not the test that called it.
void answer(DataDir& d, const std::string& id, const std::string& action) {
  auto r = act(d, id, action);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "\"ok\"");
}

struct State {
  double ease;
  int64_t reps, interval, lapses;
  std::string due;
};

State state(DataDir& d, const std::string& id) {
  auto st = d.conn().prepare(
      "SELECT ease_factor, repetitions, interval_days, lapses, due_day FROM roam_review_state WHERE annotation_id = ?1");
  EXPECT_TRUE(st.has_value());
  st->bind(1, id);
  auto has = st->step();
  // The outer check is for a failed query, the inner one for a missing row; the columns can be
  // read only when both pass.
  EXPECT_TRUE(has && *has) << id;
  return State{st->get_double(0), st->get_int64(1), st->get_int64(2), st->get_int64(3), st->get_text(4)};
}

// Asks SQLite for the local date, as the due days are local days too. `days` must not be negative,
// because the plus sign is already written in front of it.
std::string local_day_plus(DataDir& d, int64_t days) {
  return *d.text("SELECT date('now', 'localtime', '+" + std::to_string(days) + " day')");
}

// A note card with its review state seeded by one call.
void card(DataDir& d, const std::string& id) {
  d.annotation(id, "b", "note", "idea", 1);
  d.call("roam_get_overview");
}

}  // namespace

TEST(RoamAction, RememberingANewCardGrowsTheInterval) {
  DataDir d;
  card(d, "c");
  std::vector<int64_t> intervals;
  for (int i = 0; i < 7; ++i) {
    answer(d, "c", "remember");
    const State s = state(d, "c");
    intervals.push_back(s.interval);
    EXPECT_EQ(s.due, local_day_plus(d, s.interval));
    EXPECT_EQ(s.ease, 2.5);
    EXPECT_EQ(s.reps, i + 1);
  }
  // The first three intervals are fixed at 1, 2 and 5. After that the last interval is multiplied
  // by the ease and halves round up: 5 x 2.5 = 12.5 gives 13, then 32.5 gives 33, 82.5 gives 83
  // and 207.5 gives 208.
  EXPECT_EQ(intervals, (std::vector<int64_t>{1, 2, 5, 13, 33, 83, 208}));
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_logs WHERE action = 'remember' AND grade = 4 AND "
                     "ease_factor_after = 2.5 AND session_id IS NULL"),
            7);
  EXPECT_EQ(d.scalar("SELECT interval_days_after FROM roam_review_logs ORDER BY interval_days_after DESC LIMIT 1"),
            208);
  // The log row carries the same time as the state it wrote.
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_logs l JOIN roam_review_state s ON s.annotation_id = "
                     "l.annotation_id WHERE l.reviewed_at = s.last_reviewed_at AND l.created_at = s.updated_at AND "
                     "l.due_day_after = s.due_day"),
            1);
}

TEST(RoamAction, ForgettingLowersTheEaseAndRestarts) {
  DataDir d;
  card(d, "c");
  std::vector<double> eases;
  for (int i = 0; i < 5; ++i) {
    answer(d, "c", "forget");
    const State s = state(d, "c");
    eases.push_back(s.ease);
    EXPECT_EQ(s.reps, 0);
    EXPECT_EQ(s.interval, 1);
    EXPECT_EQ(s.lapses, i + 1);
    EXPECT_EQ(s.due, local_day_plus(d, 1));
  }
  // Each forget takes 0.32 off the ease: 2.5, 2.18, 1.86, 1.54. The first result is the double
  // just below 2.18, and the exact comparison notices even a reordering of the arithmetic. The
  // next step would reach 1.22, so the floor of 1.3 applies, and that value is exact.
  EXPECT_EQ(eases[0], std::nextafter(2.18, 0.0));
  EXPECT_NEAR(eases[1], 1.86, 1e-9);
  EXPECT_NEAR(eases[2], 1.54, 1e-9);
  EXPECT_EQ(eases[3], 1.3);
  EXPECT_EQ(eases[4], 1.3);
  std::vector<int64_t> intervals;
  // Forgetting set the repetitions back to 0, so the fixed 1, 2, 5 come round again whatever the
  // ease is. The lowered ease first shows in the fourth interval.
  for (int i = 0; i < 4; ++i) {
    answer(d, "c", "remember");
    intervals.push_back(state(d, "c").interval);
  }
  EXPECT_EQ(intervals, (std::vector<int64_t>{1, 2, 5, 7}));  // 5 x 1.3 = 6.5 rounds up
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_logs WHERE action = 'forget' AND grade = 2 AND "
                     "interval_days_after = 1"),
            5);
}

// Writes extreme values straight into the state row and checks that one answer still gives a
// usable result. Intervals end up within 1 to 36500 days: 30000 x 2.5 = 75000 is cut to 36500, and
// 10 x -3 = -30 is raised to 1. An interval of 0 is taken as 1, so 2.5 rounds to 3. Counters
// already at the largest int64 stay there, as adding one would overflow.
TEST(RoamAction, OutsideWrittenStatesStayInRange) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case { const char* name; double ease; int64_t reps, interval, lapses; const char* action;
                int64_t want_reps, want_interval, want_lapses; };
  const Case cases[] = {
      {"interval 0 counts as 1", 2.5, 3, 0, 0, "remember", 4, 3, 0},
      {"capped interval", 2.5, 9, 30'000, 0, "remember", 10, 36'500, 0},
      {"huge interval", 2.5, 9, kMax, 0, "remember", 10, 36'500, 0},
      {"infinite ease", std::numeric_limits<double>::infinity(), 9, 10, 0, "remember", 10, 36'500, 0},
      {"negative ease", -3.0, 9, 10, 0, "remember", 10, 1, 0},
      {"repetitions saturate", 2.5, kMax, 4, 0, "remember", kMax, 10, 0},
      {"lapses saturate", 2.5, 5, 4, kMax, "forget", 0, 1, kMax},
  };
  for (const auto& c : cases) {
    DataDir d;
    card(d, "c");
    // No WHERE is needed, because each case has its own DataDir with a single card.
    auto st = d.conn().prepare(
        "UPDATE roam_review_state SET ease_factor = ?1, repetitions = ?2, interval_days = ?3, lapses = ?4");
    ASSERT_TRUE(st.has_value());
    st->bind(1, c.ease).bind(2, c.reps).bind(3, c.interval).bind(4, c.lapses);
    ASSERT_TRUE(st->run().has_value());
    answer(d, "c", c.action);
    const State s = state(d, "c");
    EXPECT_EQ(s.reps, c.want_reps) << c.name;
    EXPECT_EQ(s.interval, c.want_interval) << c.name;
    EXPECT_EQ(s.lapses, c.want_lapses) << c.name;
    // The due day must follow the limited interval, not the raw product, which may be far outside
    // the range of dates.
    EXPECT_EQ(s.due, local_day_plus(d, c.want_interval)) << c.name;
  }
}

TEST(RoamAction, SkipPostponesToTomorrowWithoutGrading) {
  DataDir d;
  card(d, "c");
  // All values differ from the table defaults, so a skip that reset one of them would show. The
  // due day starts ten days ahead to prove that a skip can also bring a card forward to tomorrow.
  d.exec("UPDATE roam_review_state SET due_day = date('now', 'localtime', '+10 day'), repetitions = 3, "
         "interval_days = 10, lapses = 2, ease_factor = 2.0");
  answer(d, "c", "skip");
  const State s = state(d, "c");
  EXPECT_EQ(s.due, local_day_plus(d, 1));
  EXPECT_EQ(s.reps, 3);
  EXPECT_EQ(s.interval, 10);
  EXPECT_EQ(s.lapses, 2);
  EXPECT_EQ(s.ease, 2.0);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_state WHERE last_reviewed_at IS NULL"), 1);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_logs WHERE action = 'skip' AND grade IS NULL AND "
                     "ease_factor_after IS NULL AND interval_days_after IS NULL AND due_day_after = date('now', "
                     "'localtime', '+1 day') AND reviewed_at = created_at"),
            1);
}

// Actions and ids are trimmed and actions lower-cased, both by Unicode rules and not just for
// ASCII. Whatever is then neither remember nor skip counts as forget, including an empty answer.
TEST(RoamAction, AnswersAndIdsAreNormalised) {
  struct Case { Json action; const char* logged; };
  const Case cases[] = {
      {"Remember ", "remember"}, {"SKIP", "skip"}, {"\xE3\x80\x80remember\n", "remember"},  // ideographic space
      {"s\xE2\x84\xAAip", "skip"},  // KELVIN SIGN lower-cases to k
      {"Forget", "forget"}, {"FORGET", "forget"}, {"later", "forget"}, {"", "forget"},
  };
  // A new DataDir per case leaves one log row, so the query reads the row of this answer.
  for (const auto& c : cases) {
    DataDir d;
    card(d, "c");
    auto r = act(d, " c\t", c.action);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(d.text("SELECT action FROM roam_review_logs WHERE annotation_id = 'c'"), c.logged) << c.action;
  }

  struct SessionCase { Json session; std::optional<std::string> stored; };
  // A missing or blank session is stored as NULL; others are stored trimmed.
  const SessionCase sessions[] = {{Json(), std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
                                  {" s-1 ", "s-1"}};
  for (const auto& c : sessions) {
    DataDir d;
    card(d, "c");
    Json args = {{"annotationId", "c"}, {"action", "remember"}};
    args["sessionId"] = c.session;  // null included
    ASSERT_TRUE(d.call_raw("roam_apply_action", {{"args", args}}).has_value());
    EXPECT_EQ(d.text("SELECT session_id FROM roam_review_logs"), c.stored) << c.session;
  }
}

TEST(RoamAction, IdsWithoutReviewState) {
  DataDir d;
  // Remember and forget accept an id that has no state and write nothing, while skip reports the
  // missing row as an error.
  EXPECT_EQ(act(d, "nope", "remember").value_or("error"), "\"ok\"");
  EXPECT_EQ(act(d, "nope", "forget").value_or("error"), "\"ok\"");
  auto skip = act(d, "nope", "skip");
  ASSERT_FALSE(skip.has_value());
  EXPECT_EQ(skip.error(), "Query returned no rows");
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_logs"), 0);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_state"), 0);

  // A blank id is refused after the new cards got their state.
  d.annotation("n", "b", "note", "idea", 1);
  auto blank = act(d, " \t", "remember");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "annotation_id is required");
  // The overview was not called in this test, so the one state row can only come from the refused
  // call.
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_state"), 1);
}

TEST(RoamAction, AFailedLogLeavesTheCardUnchanged) {
  DataDir d;
  card(d, "c");
  // The trigger makes the log insert fail, so the change to the state has to be undone with it. A
  // leftover remember would show as one repetition, a leftover skip as a due day of tomorrow.
  d.exec("CREATE TRIGGER refuse_log BEFORE INSERT ON roam_review_logs BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  for (const char* action : {"remember", "skip"}) {
    auto r = act(d, "c", action);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "log refused");
    const State s = state(d, "c");
    EXPECT_EQ(s.reps, 0) << action;
    EXPECT_EQ(s.due, local_day_plus(d, 0)) << action;
  }
}

TEST(RoamAction, ConcurrentAnswersLoseNothing) {
  DataDir d;
  card(d, "c");
  constexpr int kPerThread = 20;
  auto worker = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      auto r = act(d, "c", "remember");
      EXPECT_TRUE(r.has_value()) << r.error();
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  // If both threads read the same state before writing, one answer would be lost and the count
  // would fall below 40. The log count checks the same for the inserted rows.
  EXPECT_EQ(state(d, "c").reps, 2 * kPerThread);
  EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM roam_review_logs"), 2 * kPerThread);
}
