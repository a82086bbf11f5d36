#pragma once
// A throw-away data folder with an initialised database, an open connection
// and the command table, for tests that call commands with {"args": …}.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "commands/table.hpp"
#include "core/app_state.hpp"
#include "core/json_text.hpp"
#include "db/db.hpp"
#include "program/table.hpp"

namespace testing_support {

class CommandDb : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  // `prefix`: the start of the folder's name; `folder`: the one folder of the
  // state made before the database.
  CommandDb(std::string prefix, std::filesystem::path core::AppState::* folder)
      : prefix_(std::move(prefix)), folder_(folder) {}

  void SetUp() override {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(rd()) + std::to_string(rd()));
    ctx_.state = core::AppState::from_app_data_dir(root_);
    std::filesystem::create_directories(ctx_.state.*folder_);
    ASSERT_TRUE(db::init(ctx_.state.db_path));
    auto c = db::open_connection(ctx_.state.db_path);
    ASSERT_TRUE(c) << c.error();
    conn_ = std::move(*c);
  }
  void TearDown() override {
    conn_ = db::Connection();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Calls a command with {"args": args}; the reply, or the error text.
  commands::Reply call_raw(const std::string& name, const Json& args) {
    commands::Payload p;
    p.value = Json::object({{"args", args}});
    return commands::call(table_, name, p, ctx_);
  }

  std::filesystem::path root_;
  commands::Context ctx_;
  commands::Table table_ = program::build_table();
  db::Connection conn_;

 private:
  std::string prefix_;
  std::filesystem::path core::AppState::* folder_;
};

}  // namespace testing_support
