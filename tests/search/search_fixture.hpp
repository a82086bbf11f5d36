#pragma once
// A throw-away library folder with an initialised database, books and a
// command table, for the search tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "commands/table.hpp"
#include "core/app_state.hpp"
#include "core/json_text.hpp"
#include "db/db.hpp"

namespace search_test {

using Json = nlohmann::json;

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("zinth-search-" + std::to_string(rd()) + std::to_string(rd()));
    ctx_.state = core::AppState::from_app_data_dir(root_);
    std::filesystem::create_directories(ctx_.state.vectors_dir);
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

  void add_book(const std::string& id, const std::string& title, const std::optional<std::string>& author = {},
                const std::string& format = "epub") {
    auto st = conn_.prepare(
        "INSERT INTO books (id, title, author, format, rel_path, size, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, 1, 1)");
    ASSERT_TRUE(st);
    st->bind(1, id).bind(2, title).bind(3, author).bind(4, format).bind(5, "books/" + id);
    ASSERT_TRUE(st->run());
  }
  void soft_delete(const std::string& id) {
    auto st = conn_.prepare("UPDATE books SET deleted_at = 5 WHERE id = ?1");
    ASSERT_TRUE(st);
    st->bind(1, id);
    ASSERT_TRUE(st->run());
  }

  // Calls a command with {"args": args}; the parsed reply, or the error text.
  commands::Reply call_raw(const std::string& name, const Json& args) {
    commands::Payload p;
    p.value = Json::object({{"args", args}});
    return commands::call(table_, name, p, ctx_);
  }
  Json call(const std::string& name, const Json& args) {
    auto r = call_raw(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? Json::parse(*r) : Json();
  }

  void index_book(const std::string& id, const Json& chunks, const std::string& format = "epub") {
    call("search_replace_book_index", {{"bookId", id}, {"format", format}, {"indexVersion", 1}, {"chunks", chunks}});
  }

  std::filesystem::path root_;
  commands::Context ctx_;
  commands::Table table_ = commands::build_table();
  db::Connection conn_;
};

}  // namespace search_test
