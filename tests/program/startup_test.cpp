// Start-up: the data folder, the library folders and the database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "program/startup.hpp"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the length of a scope, or removes it when value is null, and
// puts the earlier state back at the end. The environment belongs to the whole process, so without
// this one test would affect the next.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, because that call may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart, and the removal below clears what
    // an earlier run with the same id may have left.
    root_ = fs::temp_directory_path() / ("zinth-startup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(StartupTest, DataFolderFromEnvironment) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", (root_ / "xdg").c_str());
    EXPECT_EQ(*program::resolve_app_data_dir(), root_ / "xdg" / "com.orvel.tolvan");
  }
  // An empty or relative XDG_DATA_HOME counts as unset, so the folder is derived from HOME, which
  // is pointed at the test folder as well.
  for (const char* ignored : {"", "relative/dir"}) {
    ScopedEnv xdg("XDG_DATA_HOME", ignored);
    ScopedEnv home("HOME", root_.c_str());
    EXPECT_EQ(*program::resolve_app_data_dir(), root_ / ".local" / "share" / "com.orvel.tolvan");
  }
}

TEST_F(StartupTest, FirstAndSecondStart) {
  // Neither a nor b exists yet, so setup has to create the missing parents too.
  fs::path dir = root_ / "a" / "b";
  auto s = program::app_setup(dir);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->app_data_dir, dir);
  EXPECT_EQ(s->books_dir, dir / "library" / "books");
  EXPECT_EQ(s->vectors_dir, dir / "library" / "vectors");
  EXPECT_EQ(s->db_path, dir / "library" / "tolvan.sqlite3");
  EXPECT_TRUE(fs::is_directory(s->books_dir));
  EXPECT_TRUE(fs::is_directory(s->vectors_dir));
  EXPECT_TRUE(fs::is_regular_file(s->db_path));
  // The marker shows that a second start leaves the contents of an existing library in place.
  std::ofstream(s->books_dir / "keep") << "x";
  auto again = program::app_setup(dir);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::exists(s->books_dir / "keep"));
}

TEST_F(StartupTest, UsesTheResolvedFolderWithoutADataDir) {
  ScopedEnv xdg("XDG_DATA_HOME", (root_ / "xdg").c_str());
  auto s = program::app_setup();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->app_data_dir, root_ / "xdg" / "com.orvel.tolvan");
  EXPECT_TRUE(fs::is_regular_file(s->db_path));
}

TEST_F(StartupTest, FailuresCarryTheOsText) {
  fs::create_directories(root_ / "app");
  // A plain file where the library folder belongs makes creating anything beneath it fail with
  // ENOTDIR, which is error 20 on Linux.
  std::ofstream(root_ / "app" / "library") << "not a folder";
  auto s = program::app_setup(root_ / "app");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Not a directory (os error 20)");
  EXPECT_EQ(program::setup_failure_message(s.error()),
            "Failed to setup app: error encountered during setup hook: Not a directory (os error 20)");

  // Both library folders are made beforehand, so the failure has to come from the database path.
  // Its wording is left open, and only an empty message would fail the test.
  fs::create_directories(root_ / "db" / "library" / "books");
  fs::create_directories(root_ / "db" / "library" / "vectors");
  fs::create_directories(root_ / "db" / "library" / "tolvan.sqlite3");  // a folder where the file belongs
  auto db = program::app_setup(root_ / "db");
  ASSERT_FALSE(db);
  EXPECT_FALSE(db.error().empty());
}

}  // namespace
