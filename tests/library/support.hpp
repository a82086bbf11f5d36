/*
 * Gives each test a private folder and runs named commands in it through the program's own command
 * table. Every command goes through call_text, which folds success and failure into one string;
 * call and call_error then check which of the two came back. Events that commands emit gather
 * under a mutex until take_events drains them. The free functions skip the commands and work on a
 * database connection, to plant rows or to read back what was stored.
 */
#pragma once
// Shared helpers of the library and reader tests: a throw-away data folder
// with the command table, and calls that parse their replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/table.hpp"
#include "core/app_state.hpp"
#include "core/ids.hpp"
#include "core/json_text.hpp"
#include "db/db.hpp"
#include "program/table.hpp"

namespace testlib {

using Json = nlohmann::json;

struct Event {
  std::string name;
  Json payload;
};

class DataDir {
 public:
  DataDir() {
    // The random id keeps tests that run at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("zinth-lib-" + core::new_uuid_v4());
    std::filesystem::create_directories(root_);
    state_ = core::AppState::from_app_data_dir(root_);
    std::filesystem::create_directories(state_.library_dir);
    std::filesystem::create_directories(state_.vectors_dir);
  }
  ~DataDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would delete the same folder a second time, and contexts already handed out point at
  // this object.
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  const core::AppState& state() const { return state_; }
  const std::filesystem::path& root() const { return root_; }

  commands::Context context() {
    commands::Context ctx;
    ctx.state = state_;
    // The callback captures this, so a context must not be used after its DataDir is gone.
    ctx.emit = [this](const std::string& name, const std::string& text) {
      std::lock_guard lock(mu_);
      events_.push_back({name, Json::parse(text)});
    };
    return ctx;
  }

  // The raw reply text, or the error text prefixed with "ERR:".
  std::string call_text(std::string_view name, const Json& payload) {
    commands::Payload p;
    p.value = payload;
    auto r = commands::call(table_, name, p, context());
    if (!r) return "ERR:" + r.error();
    return *r;
  }

  Json call(std::string_view name, const Json& payload = Json::object()) {
    std::string t = call_text(name, payload);
    // The prefix cannot be mistaken for a reply, since no JSON text begins with E.
    EXPECT_FALSE(t.starts_with("ERR:")) << name << " -> " << t;
    if (t.starts_with("ERR:")) return Json();
    return Json::parse(t);
  }

  std::string call_error(std::string_view name, const Json& payload) {
    std::string t = call_text(name, payload);
    EXPECT_TRUE(t.starts_with("ERR:")) << name << " unexpectedly answered " << t;
    return t.starts_with("ERR:") ? t.substr(4) : std::string();
  }

  core::sql::Connection db() {
    auto c = db::init_and_open(state_.db_path);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  std::vector<Event> take_events() {
    std::lock_guard lock(mu_);
    // Leaves the list empty, so the next call returns only events emitted since this one.
    return std::exchange(events_, {});
  }

 private:
  std::filesystem::path root_;
  core::AppState state_;
  commands::Table table_ = program::build_table();
  std::mutex mu_;
  std::vector<Event> events_;
};

// Inserts a bare book row for reading-state tests.
inline void insert_book(core::sql::Connection& c, const std::string& id, const std::string& title, double progress,
                        int64_t created_at = 1000) {
  auto st = c.prepare(
      "INSERT INTO books (id, title, author, format, rel_path, size, created_at, updated_at, progress) "
      "VALUES (?1, ?2, 'Ann Author', 'epub', ?3, 10, ?4, ?4, ?5)");
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(st.has_value());
  st->bind(1, id).bind(2, title).bind(3, "books/" + id + "/original.epub").bind(4, created_at).bind(5, progress);
  ASSERT_TRUE(st->run().has_value());
}

// One value of a single-row query.
inline Json query_row(core::sql::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value()) << sql;
  // The result is an array with one entry per column, even for a single column, and only the first
  // row is read. No row, or a failed step, gives a null Json instead.
  Json row = Json::array();
  auto has = st->step();
  if (!has || !*has) return Json();
  for (int i = 0; i < st->column_count(); ++i) {
    switch (st->column_type(i)) {
      case SQLITE_NULL: row.push_back(nullptr); break;
      case SQLITE_INTEGER: row.push_back(st->get_int64(i)); break;
      case SQLITE_FLOAT: row.push_back(st->get_double(i)); break;
      default: row.push_back(st->get_text(i)); break;
    }
  }
  return row;
}

}  // namespace testlib
