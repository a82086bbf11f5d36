/*
 * Runs the review commands: it opens the database, gives new cards a review state, then counts,
 * lists or grades cards. The public commands open their own connection and hand it to the repo
 * functions; the first error ends the command and is passed on. An answer goes through
 * apply_action, which normalises its texts, opens a write transaction and branches to skip or
 * answer. Seeding must come before a listing, a count by statement or an answer, because these see
 * only cards that have a state row.
 */
#include "roam/commands.hpp"

#include <algorithm>

#include "core/ids.hpp"
#include "db/db.hpp"
#include "roam/card_scan.hpp"
#include "roam/repo.hpp"
#include "roam/schedule.hpp"
#include "roam/text_norm.hpp"

namespace roam::commands {

core::Result<RoamOverviewDto> roam_get_overview(const core::AppState& state) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  // Usually every card has its state already: the two reads of the scan
  // answer the count then, and the seeding has nothing to do.
  {
    auto today = repo::local_today(*conn);
    if (!today) return core::fail(today.error());
    auto scan = repo::scan_cards(*conn, *today);
    if (!scan) return core::fail(scan.error());
    if (scan->without_state == 0) return RoamOverviewDto{scan->due};
  }
  if (auto r = repo::seed_review_state(*conn, db::now_ms()); !r) return core::fail(r.error());
  // The day is read again because the seeding dates new cards with its own current day. With a day
  // read before midnight and a seeding after it, those cards would not count as due.
  auto today = repo::local_today(*conn);
  if (!today) return core::fail(today.error());
  auto due = repo::count_due(*conn, *today);
  if (!due) return core::fail(due.error());
  return RoamOverviewDto{*due};
}

core::Result<std::vector<RoamQueueItemDto>> roam_list_queue(const core::AppState& state,
                                                            const ListRoamQueueArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  if (auto r = repo::seed_review_state(*conn, db::now_ms()); !r) return core::fail(r.error());
  auto today = repo::local_today(*conn);
  if (!today) return core::fail(today.error());
  // The limit is forced into 1 to 20: 0 gives 1 and 500 gives 20. SQLite takes a negative LIMIT as
  // no limit at all, so the lower bound matters too.
  const int64_t limit = std::clamp<int64_t>(args.limit, 1, kMaxQueueLimit);
  return repo::list_due_queue(*conn, *today, limit);
}

namespace {

// Moves only the due day, so the log row carries no grade, ease factor or interval. An id without
// a state is an error here, since postpone_one_day finds no row to read back.
core::Status skip(core::sql::Connection& conn, const std::string& id, const std::optional<std::string>& session,
                  int64_t now) {
  auto due = repo::postpone_one_day(conn, id, now, now);
  if (!due) return core::fail(due.error());
  return repo::insert_review_log(
      conn, repo::ReviewLogRow{core::new_uuid_v4(), id, now, "skip", std::nullopt, std::nullopt, std::nullopt,
                               std::move(*due), session, now});
}

// An id without a state succeeds and writes no log row. Otherwise the log row repeats the values
// just stored in the state.
core::Status answer(core::sql::Connection& conn, const std::string& id, const std::optional<std::string>& session,
                    int64_t q, int64_t now) {
  auto state = repo::get_review_state(conn, id);
  if (!state) return core::fail(state.error());
  if (!*state) return {};  // not a card: nothing to grade
  const schedule::Graded g = schedule::grade(**state, q);
  // The interval counts from the time of the answer, not from the old due day: a card three days
  // overdue with an interval of 5 is next due five days from now.
  auto due = repo::day_after(conn, now, g.interval_days);
  if (!due) return core::fail(due.error());
  if (auto r = repo::update_review_state(conn, id, g.ease_factor, g.repetitions, g.interval_days, g.lapses, *due, now,
                                         now); !r)
    return core::fail(r.error());
  return repo::insert_review_log(
      conn, repo::ReviewLogRow{core::new_uuid_v4(), id, now, q == schedule::kGradeRemember ? "remember" : "forget", q,
                               g.ease_factor, g.interval_days, std::move(*due), session, now});
}

}  // namespace

core::Status apply_action(core::sql::Connection& conn, const ApplyRoamActionArgs& args, int64_t now) {
  // Runs before the transaction begins, so the seeded rows stay even when the answer fails later.
  if (auto r = repo::seed_review_state(conn, now); !r) return core::fail(r.error());
  const std::string action = to_lower_unicode(trim_unicode(args.action));
  const std::string id = trim_unicode(args.annotation_id);
  if (id.empty()) return core::fail("annotation_id is required");
  std::optional<std::string> session;
  if (args.session_id) {
    std::string s = trim_unicode(*args.session_id);
    if (!s.empty()) session = std::move(s);
  }

  // Reading the state, updating it and logging form one unit, so that two
  // answers to the same card at once are applied one after the other.
  auto tx = core::sql::Transaction::begin(conn, core::sql::Transaction::Mode::Immediate);
  if (!tx) return core::fail(tx.error());
  if (action == "skip") {
    if (auto r = skip(conn, id, session, now); !r) return core::fail(r.error());
  } else {
    // Every word other than "skip" and "remember" is graded as forget. The comparison sees the
    // trimmed, lower-cased word, so " Remember " matches.
    const int64_t q = action == "remember" ? schedule::kGradeRemember : schedule::kGradeForget;
    if (auto r = answer(conn, id, session, q, now); !r) return core::fail(r.error());
  }
  return tx->commit();
}

core::Status roam_apply_action(const core::AppState& state, const ApplyRoamActionArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  return apply_action(*conn, args, db::now_ms());
}

}  // namespace roam::commands
