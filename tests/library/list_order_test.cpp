// The library's two list orders read from their indexes: the same rows in
// the same order as the whole list sorted in memory, for every page.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/app_state.hpp"
#include "db/db.hpp"
#include "library/repo.hpp"
#include "program/table.hpp"
#include "support/temp_dir.hpp"

namespace {

using library::models::DbBookRecord;
using testing_support::TempDir;

// Reduces records to their ids in list order, so that a mismatch prints as a short list.
std::vector<std::string> ids(const std::vector<DbBookRecord>& books) {
  std::vector<std::string> out;
  for (const auto& b : books) out.push_back(b.id);
  return out;
}

// Returns the detail text of each plan step, which is column 3 of SQLite's EXPLAIN QUERY PLAN
// output. SQLite names the index it uses there, so callers can search the result for that name.
std::string plan(core::sql::Connection& c, const std::string& sql) {
  auto s = c.prepare("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(s.has_value()) << s.error();
  std::string out;
  while (*s->step()) out += s->get_text(3) + "\n";
  return out;
}

TEST(LibraryListOrder, PagesMatchTheSortedWholeList) {
  TempDir dir;
  auto conn = db::init_and_open(dir / "tolvan.sqlite3");
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // Recency ties on purpose (few distinct times), some books never opened,
  // some deleted.
  std::mt19937 rng(7);
  // One transaction around the inserts avoids a separate commit for each of the 400 rows.
  ASSERT_TRUE(conn->exec("BEGIN").has_value());
  for (int i = 0; i < 400; ++i) {
    auto st = conn->prepare(
        "INSERT INTO books (id, title, format, rel_path, size, created_at, updated_at, last_opened_at, deleted_at) "
        "VALUES (?1, ?2, 'epub', 'x', 1, ?3, ?4, ?5, ?6)");
    st->bind(1, "b" + std::to_string(i)).bind(2, "T" + std::to_string(i));
    // 7919 shares no factor with 400, so the remainders are all different and the creation times
    // are 1000 to 1399 in scrambled order: i = 1 gives 1319, i = 2 gives 1238. With no ties here,
    // creation time settles any tie in recency.
    st->bind(3, int64_t{1000} + static_cast<int64_t>((i * 7919) % 400));
    st->bind(4, int64_t{rng() % 20});
    // About a third of the books have an opening time; the others rank by `updated_at`.
    if (rng() % 3 == 0) st->bind(5, nullptr); else st->bind(5, int64_t{rng() % 20});
    if (rng() % 10 == 0) st->bind(6, int64_t{5}); else st->bind(6, nullptr);
    ASSERT_TRUE(st->run().has_value());
  }
  ASSERT_TRUE(conn->exec("COMMIT").has_value());

  auto all = library::repo::list_books(*conn);
  ASSERT_TRUE(all.has_value()) << all.error();
  std::vector<DbBookRecord> expected = *all;
  // The input is already newest first, and a stable sort keeps that order among equal times. The
  // result is therefore recency first, then creation time, both descending; an unstable sort could
  // shuffle the ties. A book never opened but updated at 12 ties with one opened at 12.
  std::stable_sort(expected.begin(), expected.end(), [](const DbBookRecord& a, const DbBookRecord& b) {
    return a.last_opened_at.value_or(a.updated_at) > b.last_opened_at.value_or(b.updated_at);
  });
  // Deleted books are left out of the count as they are out of the list.
  EXPECT_EQ(*library::repo::count_books(*conn), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(ids(*library::repo::list_books_by_recency(*conn)), ids(expected));
  // The pages cover the start, the middle and both kinds of overrun: 200 rows from 300 on pass the
  // end of at most 400 books, and offset 10000 must give an empty page, not an error.
  for (auto [limit, offset] : std::vector<std::pair<int64_t, int64_t>>{{50, 0}, {50, 100}, {1, 359}, {200, 300},
                                                                        {10, 10'000}}) {
    auto page = library::repo::list_books_by_recency(*conn, limit, offset);
    ASSERT_TRUE(page.has_value()) << page.error();
    std::vector<std::string> want;
    for (int64_t i = offset; i < static_cast<int64_t>(expected.size()) && i < offset + limit; ++i)
      want.push_back(expected[static_cast<size_t>(i)].id);
    EXPECT_EQ(ids(*page), want) << limit << " " << offset;
  }

  // Newest import first, from its index rather than a sort of the table.
  for (size_t i = 1; i < all->size(); ++i) EXPECT_GE((*all)[i - 1].created_at, (*all)[i].created_at);
  const std::string cols = "SELECT id FROM books WHERE deleted_at IS NULL ";
  EXPECT_NE(plan(*conn, cols + "ORDER BY created_at DESC").find("idx_books_created_at"), std::string::npos);
  // SQLite uses an index on an expression only when the query contains the same expression, so
  // this ORDER BY has to match the index definition.
  EXPECT_NE(plan(*conn, cols + "ORDER BY COALESCE(last_opened_at, updated_at) DESC, created_at DESC LIMIT 5")
                .find("idx_books_recency"),
            std::string::npos);
}

// The library list written through a stream arrives in several blocks that
// make up exactly the reply text of the unstreamed call.
TEST(LibraryListOrder, StreamedListIsTheWholeReply) {
  TempDir dir;
  const auto st = core::AppState::from_app_data_dir(dir.path());
  std::filesystem::create_directories(st.library_dir);
  {
    auto conn = db::init_and_open(st.db_path);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    ASSERT_TRUE(conn->exec("BEGIN").has_value());
    // Enough rows that the reply cannot fit in one block, as the check on the block count
    // requires.
    for (int i = 0; i < 600; ++i) {
      auto ins = conn->prepare(
          "INSERT INTO books (id, title, author, format, rel_path, cover_rel_path, size, created_at, updated_at) "
          "VALUES (?1, ?2, 'A \"quoted\" author', 'epub', 'x', ?3, 1, ?4, ?4)");
      ins->bind(1, "b" + std::to_string(i)).bind(2, "Title " + std::to_string(i) + " \u00e9");
      if (i % 2 == 0) ins->bind(3, "books/b" + std::to_string(i) + "/cover.png"); else ins->bind(3, nullptr);
      // The same value fills both times, and it differs for each book, so the list has just one
      // valid order.
      ins->bind(4, int64_t{i});
      ASSERT_TRUE(ins->run().has_value());
    }
    ASSERT_TRUE(conn->exec("COMMIT").has_value());
  }
  const auto table = program::build_table();
  commands::Payload payload;
  commands::Context ctx;
  ctx.state = st;
  // No stream is set yet, so the whole reply comes back as the call's result.
  auto whole = commands::call(table, "library_list_books", payload, ctx);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  std::vector<std::string> blocks;
  // Each block is copied into a string, because the view is only borrowed for the length of the
  // callback.
  ctx.stream = [&blocks](std::string_view b) { blocks.emplace_back(b); };
  auto streamed = commands::call(table, "library_list_books", payload, ctx);
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  // Once a stream is set, the text goes there and the result itself is empty.
  EXPECT_EQ(*streamed, "");
  EXPECT_GT(blocks.size(), 1u);
  std::string joined;
  for (const auto& b : blocks) joined += b;
  EXPECT_EQ(joined, *whole);
  EXPECT_EQ(nlohmann::json::parse(joined).size(), 600u);
}

}  // namespace
