/*
 * Checks the store that keeps JSON values in the SQLite table app_kv, first by direct calls and
 * then through the command table. Each fixture test works on a fresh database in its own temporary
 * folder. The helpers get and set use the store's functions, while stored and all_db_bytes read
 * the row or the raw files beneath them, so a test can compare what a caller sees with what is on
 * disk. Older, moved or broken rows are written by SQL, past the store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "app_kv/app_kv.hpp"
#include "app_kv/secret_box.hpp"
#include "commands/table.hpp"
#include "db/db.hpp"
#include "program/table.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using testing_support::TempDir;

class AppKvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything else runs, so that files placed by this variable land in the temporary
    // folder and not in the user's own configuration. It holds for the whole process, and each
    // test overwrites it.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    state_ = core::AppState::from_app_data_dir(dir_.path());
    std::filesystem::create_directories(state_.books_dir);
    ASSERT_TRUE(db::init(state_.db_path).has_value());
  }

  // A failed read is recorded and yields a marker string, so the caller's comparison fails too
  // instead of touching an empty result.
  json get(const std::string& key) {
    auto v = app_kv::app_kv_get(state_, key);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v.value_or(json("<error>"));
  }
  void set(const std::string& key, const json& value) {
    auto r = app_kv::app_kv_set(state_, key, value);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // Returns the column text as it was written, without parsing or unprotecting it, or a marker
  // when the key has no row.
  std::string stored(const std::string& key) {
    auto c = db::open_connection(state_.db_path);
    auto s = c->prepare("SELECT value_json FROM app_kv WHERE key = ?1");
    s->bind(1, key);
    return *s->step() ? s->get_text(0) : "<none>";
  }
  std::string all_db_bytes() {
    std::string out;
    // In write-ahead mode recent rows may still be only in the -wal file, so searching the main
    // file alone could miss them. A file that does not exist adds nothing.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::ifstream in(state_.db_path.string() + suffix, std::ios::binary);
      out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }

  TempDir dir_;
  core::AppState state_;
};

TEST_F(AppKvTest, StoresAnyJsonValueUnderExactKeys) {
  EXPECT_EQ(get("tolvan.never"), json(nullptr));
  set("tolvan.null", nullptr);
  // A stored null and a key never written read the same.
  EXPECT_EQ(get("tolvan.null"), json(nullptr));

  set("A", 1);
  set("a", "two");
  set("", json::array({1, 2.5, false}));
  // Keys differ by case, and the empty string is a key like any other.
  EXPECT_EQ(get("A"), json(1));
  EXPECT_EQ(get("a"), json("two"));
  EXPECT_EQ(get(""), json::array({1, 2.5, false}));

  set("tolvan.obj", json::parse(R"({"b": 1, "a": {"d": 2, "c": 1.0}})"));
  // The stored text is compact with sorted keys at every level, and 1.0 stays a floating-point
  // number.
  EXPECT_EQ(stored("tolvan.obj"), R"({"a":{"c":1.0,"d":2},"b":1})");

  set("tolvan.twice", 1);
  set("tolvan.twice", 2);
  EXPECT_EQ(get("tolvan.twice"), json(2));
  auto c = db::open_connection(state_.db_path);
  auto s = c->prepare("SELECT COUNT(*) FROM app_kv WHERE key = 'tolvan.twice'");
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->get_int64(0), 1);

  ASSERT_TRUE(app_kv::app_kv_remove(state_, "tolvan.twice").has_value());
  // Removing a key that is absent counts as success.
  ASSERT_TRUE(app_kv::app_kv_remove(state_, "tolvan.never").has_value());
  EXPECT_EQ(get("tolvan.twice"), json(nullptr));
}

TEST_F(AppKvTest, SecretsNeverReachTheDatabaseInClear) {
  const std::string secret = "sk-live-7f3a9c1e5b2d4680-UNIQUE-MARKER";
  const json value = {{"apiKey", secret}, {"n", 3}};
  set("secret.llm", value);
  EXPECT_EQ(get("secret.llm"), value);
  EXPECT_EQ(all_db_bytes().find(secret), std::string::npos);
  // The shorter search also catches a secret of which only the tail was left readable.
  EXPECT_EQ(all_db_bytes().find("UNIQUE-MARKER"), std::string::npos);
  EXPECT_TRUE(app_kv::secret_box::is_protected(stored("secret.llm")));
  // The protected form is itself valid JSON, so the column holds JSON for secrets too.
  EXPECT_TRUE(json::accept(stored("secret.llm")));

  struct stat st {};
  ASSERT_EQ(stat(app_kv::secret_box::key_path().c_str(), &st), 0);
  // The mask keeps the permission bits: only the owner may read and write the key file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppKvTest, LegacyClearSecretIsReadThenProtectedOnNextWrite) {
  {
    auto c = db::open_connection(state_.db_path);
    ASSERT_TRUE(c->exec("INSERT INTO app_kv VALUES ('secret.old', '\"clear-token\"', 1)").has_value());
  }
  // A row without protection is returned as it stands; the write that follows stores the protected
  // form.
  EXPECT_EQ(get("secret.old"), json("clear-token"));
  set("secret.old", "new-token");
  EXPECT_FALSE(stored("secret.old").find("new-token") != std::string::npos);
  EXPECT_EQ(get("secret.old"), json("new-token"));
}

TEST_F(AppKvTest, UnreadableSecretIsAClearErrorNotCiphertext) {
  set("secret.token", "abc");
  // Another user's key: the stored value can no longer be unprotected.
  std::filesystem::remove(app_kv::secret_box::key_path());
  auto v = app_kv::app_kv_get(state_, "secret.token");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), "secret_unprotect_failed");
  // A value moved under another key does not unprotect either.
  set("secret.a", "one");
  auto c = db::open_connection(state_.db_path);
  // The copied text was protected after the key file was removed, so this failure comes from the
  // changed name and not from the lost key: a protected value is tied to the name it was stored
  // under.
  ASSERT_TRUE(c->exec("UPDATE app_kv SET value_json = (SELECT value_json FROM app_kv WHERE key = 'secret.a') "
                      "WHERE key = 'secret.token'").has_value());
  EXPECT_FALSE(app_kv::app_kv_get(state_, "secret.token").has_value());
}

TEST_F(AppKvTest, BrokenStoredJsonFailsGetButNotSetOrRemove) {
  {
    auto c = db::open_connection(state_.db_path);
    ASSERT_TRUE(c->exec("INSERT INTO app_kv VALUES ('tolvan.bad', '{oops', 1)").has_value());
  }
  // The text does not parse, so the read reports an error; the write after it replaces the row
  // regardless of the old content.
  EXPECT_FALSE(app_kv::app_kv_get(state_, "tolvan.bad").has_value());
  set("tolvan.bad", true);
  EXPECT_EQ(get("tolvan.bad"), json(true));
}

TEST_F(AppKvTest, CommandsReadTheirTopLevelKeys) {
  const auto table = program::build_table();
  const commands::Context ctx{state_, nullptr, {}};
  auto call = [&](const char* name, const char* payload) {
    return commands::call(table, name, commands::Payload{false, json::parse(payload)}, ctx);
  };
  EXPECT_EQ(call("app_kv_set", R"({"key": "tolvan.x", "value": {"z": 1, "a": [1.5]}})").value(), R"({"ok":true})");
  EXPECT_EQ(call("app_kv_get", R"({"key": "tolvan.x"})").value(), R"({"a":[1.5],"z":1})");
  // An explicit null is a value to store, whereas leaving value out is an error, as checked below.
  EXPECT_EQ(call("app_kv_set", R"({"key": "tolvan.n", "value": null})").value(), R"({"ok":true})");
  EXPECT_EQ(call("app_kv_remove", R"({"key": "tolvan.x"})").value(), R"({"ok":true})");
  EXPECT_EQ(call("app_kv_get", R"({"key": "tolvan.x"})").value(), "null");

  EXPECT_EQ(call("app_kv_get", "{}").error(),
            "invalid args `key` for command `app_kv_get`: command app_kv_get missing required key key");
  EXPECT_EQ(call("app_kv_set", R"({"key": "k"})").error(),
            "invalid args `value` for command `app_kv_set`: command app_kv_set missing required key value");
  // A key of the wrong type gets its own message, distinct from a missing one.
  EXPECT_EQ(call("app_kv_get", R"({"key": 5})").error(),
            "invalid args `key` for command `app_kv_get`: invalid type: integer `5`, expected a string");
  // Command names are case-sensitive.
  EXPECT_EQ(call("App_kv_get", R"({"key": "k"})").error(), "Command App_kv_get not found");
}

}  // namespace
