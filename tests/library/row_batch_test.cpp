/*
 * Checks that book rows written in a batch reach the database file in whole transactions, and that
 * no row is lost when a transaction ends early. The fixture opens two connections to one file: the
 * batch writes through conn_, while committed() reads through other_, which sees rows only after
 * their transaction has been committed. Each test therefore compares what was written with what an
 * outside reader can see.
 */
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "library/row_batch.hpp"
#include "support/temp_dir.hpp"

namespace {

using library::commands::BookRowBatch;

library::models::DbBookRecord row(const std::string& id) {
  library::models::DbBookRecord r;
  r.id = id;
  r.title = "Title " + id;
  r.rel_path = "books/" + id + "/original.epub";
  r.size = 1;
  r.created_at = r.updated_at = 1;
  return r;
}

class RowBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::init_and_open(dir_ / "tolvan.sqlite3");
    ASSERT_TRUE(c) << c.error();
    conn_ = std::move(*c);
    auto o = db::open_connection(dir_ / "tolvan.sqlite3");
    ASSERT_TRUE(o);
    other_ = std::move(*o);
  }
  // The books another connection sees, i.e. what is committed.
  std::string committed() {
    // Aggregating over no rows still gives one row, holding NULL, so an empty table shows up
    // through is_null and not through step().
    auto st = other_.prepare("SELECT group_concat(id, ',') FROM (SELECT id FROM books ORDER BY id)");
    EXPECT_TRUE(st && *st->step());
    return st->is_null(0) ? "" : st->get_text(0);
  }
  void write_ok(BookRowBatch& batch, const std::string& id) {
    auto w = batch.write(row(id));
    ASSERT_TRUE(w) << w.error();
    // The result has two layers: the outer one fails for the batch as a whole, the inner one holds
    // the error text of a single refused row.
    EXPECT_FALSE(*w) << **w;
  }

  testing_support::TempDir dir_;
  db::Connection conn_;
  db::Connection other_;
};

TEST_F(RowBatch, RowsAreCommittedTogetherAndAFailedRowLeavesTheOthers) {
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so a and b
  // stay pending.
  ASSERT_TRUE(conn_.exec("CREATE TRIGGER refuse_c BEFORE INSERT ON books WHEN NEW.id = 'c' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  BookRowBatch batch(conn_, {3, std::chrono::hours(1)});
  write_ok(batch, "a");
  write_ok(batch, "b");
  auto failed = batch.write(row("c"));
  ASSERT_TRUE(failed);
  ASSERT_TRUE(*failed);
  EXPECT_NE(failed->value().find("refused"), std::string::npos);
  ASSERT_TRUE(batch.commit_if_due());
  EXPECT_EQ(committed(), "");  // two rows held, the limit is three
  // The refused c does not count towards the limit: a, b and d make three.
  write_ok(batch, "d");
  ASSERT_TRUE(batch.commit_if_due());
  EXPECT_EQ(committed(), "a,b,d");
  write_ok(batch, "e");
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(committed(), "a,b,d,e");
}

TEST_F(RowBatch, RowsOfATransactionTheEngineEndedAreWrittenAgain) {
  BookRowBatch batch(conn_);
  write_ok(batch, "a");
  write_ok(batch, "b");
  ASSERT_TRUE(conn_.exec("ROLLBACK"));  // as the engine does on a full disk
  write_ok(batch, "c");
  ASSERT_TRUE(conn_.exec("ROLLBACK"));
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(committed(), "a,b,c");
}

}  // namespace
