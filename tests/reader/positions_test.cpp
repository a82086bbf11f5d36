/*
 * Checks how a locator turns into a progress percentage and what saving a reading position changes
 * in `books`, `milestone_events` and `reading_positions`. The conversion is called directly with a
 * table of cases; the other tests send commands and read the rows back over a second handle from
 * `db()`. Tests about progress insert the book before the first save, since a save for an unknown
 * book stores the position but has no book to update.
 */
#include <gtest/gtest.h>

#include <thread>

#include "library/support.hpp"
#include "reader/convert.hpp"

using testlib::Json;

// A numeric fraction wins and is held to 0..1 before it becomes a percentage. Otherwise page over
// totalPages is used, capped at 100, so 3 of 4 gives 75. Both must be numbers and the total must
// not be zero. Locators of other shapes give no value, which differs from 0: a save then leaves
// the progress alone.
TEST(LocatorProgress, RulesTable) {
  struct Case {
    const char* locator;
    std::optional<double> progress;
  };
  const Case cases[] = {
      {R"({"payload":{"fraction":0.42}})", 42.0},
      {R"({"payload":{"fraction":1.7}})", 100.0},
      {R"({"payload":{"fraction":-0.2}})", 0.0},
      {R"({"payload":{"fraction":0.995}})", 99.5},
      {R"({"payload":{"fraction":1}})", 100.0},
      {R"({"payload":{"fraction":"0.5","page":3,"totalPages":4}})", 75.0},
      {R"({"payload":{"fraction":0.25,"page":3,"totalPages":4}})", 25.0},
      {R"({"payload":{"fraction":null,"page":12,"totalPages":10}})", 100.0},
      {R"({"payload":{"page":3}})", std::nullopt},
      {R"({"payload":{"page":3,"totalPages":0}})", std::nullopt},
      {R"({"payload":{"page":"3","totalPages":4}})", std::nullopt},
      {R"({"payload":[1,2]})", std::nullopt},
      {R"({"v":1})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader::locator_progress(Json::parse(c.locator)), c.progress) << c.locator;
  }
}

namespace {

// The default time of 5 stands for a caller's clock; the back end stores its own time instead.
Json save(testlib::DataDir& d, const std::string& book, const Json& payload, int64_t updated_at = 5) {
  return d.call("reader_set_reading_position",
                {{"args", {{"position", {{"bookId", book}, {"locator", {{"payload", payload}}}, {"updatedAt", updated_at}}}}}});
}

int64_t milestone_count(core::sql::Connection& c) {
  return testlib::query_row(c, "SELECT COUNT(*) FROM milestone_events WHERE kind = 'finish_book'")[0].get<int64_t>();
}

}  // namespace

TEST(ReadingPosition, SaveDerivesProgressAndRecordsOneFinish) {
  testlib::DataDir d;
  auto c = d.db();
  testlib::insert_book(c, "b1", "Book One", 40);

  EXPECT_EQ(save(d, "b1", {{"fraction", 1.0}}), Json({{"ok", true}}));
  auto row = testlib::query_row(c, "SELECT progress, completed_at, last_opened_at, updated_at FROM books");
  EXPECT_EQ(row[0].get<double>(), 100.0);
  ASSERT_TRUE(row[1].is_number_integer());
  const int64_t done_at = row[1].get<int64_t>();
  // Opening time, completion time and the milestone's time are all equal, so one save has to use a
  // single clock reading for them.
  EXPECT_EQ(row[2], done_at);
  EXPECT_EQ(milestone_count(c), 1);
  auto ms = testlib::query_row(c, "SELECT occurred_at, dedupe_key, meta_json FROM milestone_events");
  EXPECT_EQ(ms[0], done_at);
  // The key contains the completion time, so two finishes at different moments would have
  // different keys. Keeping to one milestone therefore depends on seeing that the book is already
  // completed.
  EXPECT_EQ(ms[1], "finish_book:b1:" + std::to_string(done_at));
  EXPECT_EQ(ms[2], R"({"author":"Ann Author","bookId":"b1","title":"Book One"})");

  // Already finished: no second milestone, completion time kept.
  save(d, "b1", {{"fraction", 1.0}});
  EXPECT_EQ(milestone_count(c), 1);
  EXPECT_EQ(testlib::query_row(c, "SELECT completed_at FROM books")[0], done_at);

  // Reading back lowers the progress; completion stays. No usable progress keeps it.
  save(d, "b1", {{"fraction", 0.5}});
  // A page without a total yields no progress, so the 50 from the save before it stays.
  save(d, "b1", {{"page", 3}});
  row = testlib::query_row(c, "SELECT progress, completed_at FROM books");
  EXPECT_EQ(row[0].get<double>(), 50.0);
  EXPECT_EQ(row[1], done_at);
}

TEST(ReadingPosition, StoredCompactWithBackEndTime) {
  testlib::DataDir d;
  Json locator = Json::parse(R"({"b":1,"a":{"d":2,"c":[1.5,"x"]}})");
  // No book row exists for this id, and the position is stored all the same.
  d.call("reader_set_reading_position",
         {{"args", {{"position", {{"bookId", "nobook"}, {"locator", locator}, {"updatedAt", 5}}}}}});
  auto c = d.db();
  EXPECT_EQ(testlib::query_row(c, "SELECT locator_json FROM reading_positions")[0],
            R"({"a":{"c":[1.5,"x"],"d":2},"b":1})");
  auto got = d.call("reader_get_reading_position", {{"args", {{"bookId", "nobook"}}}});
  EXPECT_EQ(got["locator"], locator);
  EXPECT_GT(got["updatedAt"].get<int64_t>(), 5);
  // A book without a saved position gives null, not an error.
  EXPECT_EQ(d.call_text("reader_get_reading_position", {{"args", {{"bookId", "other"}}}}), "null");
  // Member order of the reply record.
  EXPECT_TRUE(d.call_text("reader_get_reading_position", {{"args", {{"bookId", "nobook"}}}})
                  .starts_with(R"({"bookId":"nobook","locator":{"a":)"));
}

TEST(ReadingPosition, ConcurrentFinishingSavesRecordOneMilestone) {
  testlib::DataDir d;
  auto c = d.db();
  testlib::insert_book(c, "b1", "Book One", 10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // `i` is copied because the loop changes it while the threads run; `d` can be a reference
    // because the threads are joined before it goes out of scope.
    threads.emplace_back([&d, i] {
      // The delays are 0, 1 and 2 ms, two threads each, so some saves compete directly while
      // others arrive a little later with a different time.
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
      save(d, "b1", {{"fraction", 1.0}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(milestone_count(c), 1);
}

TEST(ReadingPosition, SoftDeletedBookIsNotTouched) {
  testlib::DataDir d;
  auto c = d.db();
  testlib::insert_book(c, "b1", "Gone", 10);
  ASSERT_TRUE(c.exec("UPDATE books SET deleted_at = 1").has_value());
  save(d, "b1", {{"fraction", 1.0}});
  // A deleted book gets no milestone and keeps its progress of 10, even though the save reports a
  // fraction of 1.0.
  EXPECT_EQ(milestone_count(c), 0);
  EXPECT_EQ(testlib::query_row(c, "SELECT progress FROM books")[0].get<double>(), 10.0);
  EXPECT_EQ(d.call_error("reader_get_book_file_path", {{"args", {{"bookId", "b1"}}}}), "book not found");
}

TEST(ReadingPosition, BookFilePathJoinsLibraryFolder) {
  testlib::DataDir d;
  auto c = d.db();
  testlib::insert_book(c, "b1", "Here", 0);
  EXPECT_EQ(d.call("reader_get_book_file_path", {{"args", {"b1"}}}),
            (d.state().library_dir / "books/b1/original.epub").string());
  // The message contains the name of the argument struct, so renaming that struct changes what
  // callers see.
  EXPECT_EQ(d.call_error("reader_get_book_file_path", {{"args", Json::array()}}),
            "invalid args `args` for command `reader_get_book_file_path`: invalid length 0, expected struct "
            "GetBookFilePathArgs with 1 element");
}
