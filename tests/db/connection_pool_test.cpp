#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "db/db.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

int64_t pool_scalar(core::sql::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.has_value()) << s.error();
  if (!s) return -1;
  auto row = s->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return s->get_int64(0);
}

void pool_exec(core::sql::Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  ASSERT_TRUE(r.has_value()) << r.error();
}

core::sql::Connection pool_raw(const fs::path& p) {
  auto c = core::sql::Connection::open(p);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Whether the connection handed out now is one handed out before: a marker
// table that lives only in its own temporary schema.
bool carries_marker(core::sql::Connection& c) {
  return pool_scalar(c, "SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'pool_marker'") == 1;
}

void mark(core::sql::Connection& c) { pool_exec(c, "CREATE TEMP TABLE IF NOT EXISTS pool_marker (x)"); }

}  // namespace

// Inside a pool's life a unit of work gets the connection an earlier one
// left; without one, every unit of work opens its own.
TEST(ConnectionPool, HandsOutAConnectionAgainOnlyWhileItLives) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  {
    db::ConnectionPool pool;
    {
      auto c = db::init_and_open(path);
      ASSERT_TRUE(c.has_value()) << c.error();
      mark(*c);
    }
    auto again = db::init_and_open(path);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(carries_marker(*again));
    EXPECT_EQ(pool_scalar(*again, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(pool_scalar(*again, "SELECT COUNT(*) FROM highlight_palette"), 6);
    // The write-ahead log stays while a kept connection holds the file...
    EXPECT_TRUE(fs::exists(path.string() + "-wal"));
  }
  // ...and goes when the pool's end closes the last one.
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  {
    auto c = db::init_and_open(path);
    ASSERT_TRUE(c.has_value());
    mark(*c);
  }
  auto fresh = db::init_and_open(path);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(carries_marker(*fresh));
}

// A connection is kept only when it comes back as it was handed out: a
// transaction still open, or a statement left in the middle of its rows,
// closes it instead.
TEST(ConnectionPool, KeepsOnlyConnectionsLeftIdle) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  db::ConnectionPool pool;
  {
    auto c = db::init_and_open(path);
    ASSERT_TRUE(c.has_value());
    mark(*c);
    pool_exec(*c, "BEGIN IMMEDIATE; INSERT INTO app_kv VALUES ('k', '1', 1);");
  }
  {
    auto c = db::init_and_open(path);
    ASSERT_TRUE(c.has_value());
    EXPECT_FALSE(carries_marker(*c));
    // The abandoned transaction was rolled back, and holds no write lock.
    EXPECT_EQ(pool_scalar(*c, "SELECT COUNT(*) FROM app_kv"), 0);
    pool_exec(*c, "INSERT INTO app_kv VALUES ('k', '2', 2)");
    mark(*c);
  }
  {
    std::optional<core::sql::Statement> outlives;
    std::optional<db::PooledConnection> c;
    auto opened = db::init_and_open(path);
    ASSERT_TRUE(opened.has_value());
    c.emplace(std::move(*opened));
    EXPECT_TRUE(carries_marker(*c));
    auto st = c->prepare("SELECT value_json FROM app_kv");
    ASSERT_TRUE(st.has_value());
    auto row = st->step();
    ASSERT_TRUE(row.has_value() && *row);
    outlives.emplace(std::move(*st));
    c.reset();
  }
  auto c = db::init_and_open(path);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(carries_marker(*c));
}

// Before a kept connection is handed out again, the file under the path is
// checked: a schema changed by another program is brought back, and a file
// or data folder deleted or replaced is opened anew (never written through a
// connection to the old one).
TEST(ConnectionPool, FollowsTheFileUnderThePath) {
  enum class Change { DropIndex, OtherRecord, DeleteFile, ReplaceFolder, DeleteFolder };
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"another program drops an index", Change::DropIndex},
      {"another build records its own steps", Change::OtherRecord},
      {"the database file is deleted", Change::DeleteFile},
      {"the data folder is replaced", Change::ReplaceFolder},
      {"the data folder is deleted", Change::DeleteFolder},
  };
  for (const auto& k : cases) {
    TempDir root;
    const auto folder = root / "data";
    fs::create_directories(folder);
    const auto path = folder / "tolvan.sqlite3";
    db::ConnectionPool pool;
    {
      auto c = db::init_and_open(path);
      ASSERT_TRUE(c.has_value()) << k.name;
      mark(*c);
      pool_exec(*c, "INSERT INTO app_kv VALUES ('where', 'old', 1)");
    }
    switch (k.change) {
      case Change::DropIndex: {
        auto raw = pool_raw(path);
        pool_exec(raw, "DROP INDEX idx_books_created_at");
        break;
      }
      case Change::OtherRecord: {
        auto raw = pool_raw(path);
        pool_exec(raw, "PRAGMA user_version=" + std::to_string(pool_scalar(raw, "PRAGMA user_version") + 0x10000));
        break;
      }
      case Change::DeleteFile:
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
        break;
      case Change::ReplaceFolder: {
        fs::rename(folder, root / "data.old");
        fs::create_directories(folder);
        auto raw = pool_raw(path);
        pool_exec(raw, "CREATE TABLE app_kv (key TEXT PRIMARY KEY, value_json TEXT NOT NULL, updated_at INTEGER NOT NULL);"
                       "INSERT INTO app_kv VALUES ('where', 'new', 2)");
        break;
      }
      case Change::DeleteFolder:
        fs::remove_all(folder);
        break;
    }
    auto c = db::init_and_open(path);
    if (k.change == Change::DeleteFolder) {
      ASSERT_FALSE(c.has_value()) << k.name;
      EXPECT_EQ(c.error(), "unable to open database file: " + path.string()) << k.name;
      continue;
    }
    ASSERT_TRUE(c.has_value()) << k.name << ": " << c.error();
    EXPECT_EQ(pool_scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_books_created_at'"), 1) << k.name;
    EXPECT_EQ(pool_scalar(*c, "SELECT COUNT(*) FROM highlight_palette"), 6) << k.name;
    const bool same_file = k.change == Change::DropIndex || k.change == Change::OtherRecord;
    EXPECT_EQ(carries_marker(*c), same_file) << k.name;
    EXPECT_EQ(pool_scalar(*c, "SELECT COUNT(*) FROM app_kv WHERE key = 'where' AND value_json = 'old'"), same_file ? 1 : 0)
        << k.name;
    // A write lands in the file the path names now.
    pool_exec(*c, "INSERT OR REPLACE INTO app_kv VALUES ('written', 'yes', 3)");
    auto raw = pool_raw(path);
    EXPECT_EQ(pool_scalar(raw, "SELECT COUNT(*) FROM app_kv WHERE key = 'written'"), 1) << k.name;
    EXPECT_EQ(pool_scalar(raw, "PRAGMA user_version") & 0xFFFF, pool_scalar(raw, "PRAGMA schema_version") & 0xFFFF)
        << k.name;
  }
}

// Threads running units of work side by side never share a connection.
TEST(ConnectionPool, ThreadsNeverShareAConnection) {
  TempDir dir;
  const auto path = dir / "tolvan.sqlite3";
  db::ConnectionPool pool(2);
  std::mutex mu;
  std::set<sqlite3*> in_use;
  std::vector<std::string> errors;
  auto note = [&](const std::string& e) {
    std::lock_guard lock(mu);
    errors.push_back(e);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        auto c = db::init_and_open(path);
        if (!c) return note(c.error());
        {
          std::lock_guard lock(mu);
          if (!in_use.insert(c->raw()).second) errors.push_back("connection handed out twice");
        }
        auto w = c->exec("INSERT INTO app_kv VALUES ('t" + std::to_string(t) + "-" + std::to_string(round) + "', 'v', 1)");
        if (!w) note(w.error());
        std::lock_guard lock(mu);
        in_use.erase(c->raw());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  auto raw = pool_raw(path);
  EXPECT_EQ(pool_scalar(raw, "SELECT COUNT(*) FROM app_kv"), 240);
}
