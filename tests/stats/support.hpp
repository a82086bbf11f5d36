/*
 * Gives a test its own database in a temporary folder and two ways to reach it. Command calls go
 * through the dispatch table with a context built from the object's state, while fixture rows and
 * checks use plain SQL on a connection the object keeps open. Both are set up from one database
 * path, so a test usually inserts rows, calls a command and then reads the reply or the tables.
 * The time zone guard is separate and changes the environment of the whole process, so it must
 * outlive the calls that depend on it.
 */
#pragma once
// A data folder with its database, command calls through the real table,
// direct SQL for fixtures, and a fixed time zone for local-day tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "commands/table.hpp"
#include "core/app_state.hpp"
#include "core/json_text.hpp"
#include "core/sqlite.hpp"
#include "db/db.hpp"
#include "program/table.hpp"
#include "support/temp_dir.hpp"

namespace stats_test {

using Json = core::json::Json;

// Sets TZ for the lifetime of the object, restoring the previous value.
class ScopedTz {
 public:
  // The old value is copied into a string first, because setenv may invalidate the pointer getenv
  // returned. tzset makes the C library take up the new zone.
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  // Empty when TZ was not set at all, which the destructor restores with unsetenv; a TZ set to an
  // empty string is kept as a value.
  std::optional<std::string> old_;
};

class DataDir {
 public:
  DataDir() {
    state_.app_data_dir = dir_.path();
    state_.library_dir = dir_.path();
    state_.db_path = dir_.path() / "zinth.db";
    auto c = db::init_and_open(state_.db_path);
    // Throws because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    if (!c) throw std::runtime_error(c.error());
    conn_ = std::move(*c);
  }

  const core::AppState& state() const { return state_; }
  core::sql::Connection& conn() { return conn_; }

  // The reply text or the error text of one call.
  core::Result<std::string> call_raw(const std::string& name, const Json& payload = Json::object()) {
    // Built on the first call and shared by later calls on any DataDir; what differs between
    // objects is the state in the context.
    static const commands::Table table = program::build_table();
    commands::Context ctx{state_, {}, {}};
    commands::Payload p;
    p.value = payload;
    return commands::call(table, name, p, ctx);
  }
  // The parsed reply; a failed call fails the test.
  Json call(const std::string& name, const Json& payload = Json::object()) {
    // EXPECT is used because a function with a return value cannot hold an ASSERT. After a failure
    // the test goes on with a null Json.
    auto r = call_raw(name, payload);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? Json::parse(*r) : Json();
  }

  void exec(const std::string& sql) {
    // A failed ASSERT leaves this helper only; the calling test continues.
    auto r = conn_.exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error();
  }
  // The first column of the first row, as an integer (-1 without a row).
  int64_t scalar(const std::string& sql) {
    auto st = conn_.prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql;
    if (!st) return -1;
    auto has = st->step();
    // A failed step also gives -1 and does not fail the test, so a stored -1 cannot be told apart
    // from it.
    if (!has || !*has) return -1;
    return st->get_int64(0);
  }
  std::optional<std::string> text(const std::string& sql) {
    auto st = conn_.prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql;
    if (!st) return std::nullopt;
    auto has = st->step();
    if (!has || !*has) return std::nullopt;
    return st->get_opt_text(0);
  }

  // An annotation row; NULL columns given as std::nullopt.
  void annotation(const std::string& id, const std::string& book_id, const std::string& type,
                  std::optional<std::string> note_text, int64_t created_at, int64_t updated_at = 0,
                  std::optional<int64_t> deleted_at = std::nullopt, std::optional<std::string> excerpt = std::nullopt,
                  std::optional<std::string> chapter_key = std::nullopt) {
    auto st = conn_.prepare(
        "INSERT INTO annotations (id, book_id, type, range_start_json, range_end_json, color_slot, style_kind, "
        "note_text, excerpt, chapter_key, created_at, updated_at, deleted_at) "
        "VALUES (?1, ?2, ?3, '{}', '{}', 0, 'highlight', ?4, ?5, ?6, ?7, ?8, ?9)");
    ASSERT_TRUE(st.has_value());
    st->bind(1, id).bind(2, book_id).bind(3, type).bind(4, note_text).bind(5, excerpt).bind(6, chapter_key);
    // An updated_at of 0 means "same as created_at": created_at 500 with the default stores 500 in
    // both columns.
    st->bind(7, created_at).bind(8, updated_at == 0 ? created_at : updated_at).bind(9, deleted_at);
    auto r = st->run();
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  void book(const std::string& id, const std::string& title, std::optional<std::string> author,
            std::optional<int64_t> completed_at) {
    // Both timestamps are 0 and rel_path is 'x' for each book; no file is created for it.
    auto st = conn_.prepare(
        "INSERT INTO books (id, title, author, format, rel_path, size, created_at, updated_at, completed_at) "
        "VALUES (?1, ?2, ?3, 'epub', 'x', 1, 0, 0, ?4)");
    ASSERT_TRUE(st.has_value());
    st->bind(1, id).bind(2, title).bind(3, author).bind(4, completed_at);
    auto r = st->run();
    ASSERT_TRUE(r.has_value()) << r.error();
  }

 private:
  // Declared first so that it is destroyed last: the connection closes before the folder under it
  // is removed.
  testing_support::TempDir dir_;
  core::AppState state_;
  core::sql::Connection conn_;
};

}  // namespace stats_test
