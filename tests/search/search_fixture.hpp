/*
 * Gives the search tests short ways to fill the database and to run commands by name. Book rows
 * are written with plain SQL, while chunks go through search_replace_book_index, so a test can
 * have a book without an index or an index without a book.
 */
#pragma once
// A throw-away library folder with an initialised database, books and a
// command table, for the search tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/command_db.hpp"

namespace search_test {

using Json = nlohmann::json;

class Library : public testing_support::CommandDb {
 protected:
  Library() : CommandDb("zinth-search-", &core::AppState::vectors_dir) {}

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

  // A failing command marks the test as failed but doesn't end it: the caller goes on with a null
  // Json. ASSERT_TRUE can't be used here, as it returns without a value. Tests that expect an
  // error use call_raw.
  Json call(const std::string& name, const Json& args) {
    auto r = call_raw(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? Json::parse(*r) : Json();
  }

  void index_book(const std::string& id, const Json& chunks, const std::string& format = "epub") {
    call("search_replace_book_index", {{"bookId", id}, {"format", format}, {"indexVersion", 1}, {"chunks", chunks}});
  }
};

}  // namespace search_test
