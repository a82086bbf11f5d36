/*
 * Exercises the book table at two levels, the repo functions on an open connection and the named
 * commands that callers invoke. Each test seeds its own DataDir with SQL or an import, runs a
 * command against the same database, then reads back rows, files or stderr. `call` gives the reply
 * as parsed JSON, while `call_text` gives the raw text, in which a failure appears as "ERR:" and
 * its message. Deletion answers null even when a step fails, so those tests capture stderr to see
 * what happened.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/json_text.hpp"
#include "library/commands.hpp"
#include "library/fixtures.hpp"
#include "library/models.hpp"
#include "library/repo.hpp"
#include "library/support.hpp"

using testlib::Json;

TEST(LibraryRepo, RowsFormatsAndRevival) {
  testlib::DataDir d;
  auto c = d.db();
  EXPECT_EQ(library::repo::list_books(c)->size(), 0u);
  // The last two arguments are progress and creation time, so b, made at 2, is newer than a, made
  // at 1.
  testlib::insert_book(c, "a", "A", 50, 1);
  testlib::insert_book(c, "b", "B", 0, 2);
  // Format text is matched without regard to case, so 'PDF' reads as Pdf. A format the code does
  // not know, such as 'djvu', reads as Epub instead of failing the row.
  ASSERT_TRUE(c.exec("UPDATE books SET format = 'PDF', progress = 50 WHERE id = 'a'; "
                     "UPDATE books SET format = 'djvu' WHERE id = 'b'").has_value());
  auto list = library::repo::list_books(c);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "b");
  EXPECT_EQ((*list)[0].format, library::models::BookFormat::Epub);
  EXPECT_EQ((*list)[1].format, library::models::BookFormat::Pdf);
  EXPECT_EQ((*list)[1].progress, 50.0);

  // The upsert below lands on a deleted row and revives it. The new title is taken, but progress
  // and creation time stay as stored: 99 and 1234 are passed in, 50 and 1 come back.
  auto row = (*list)[1];
  row.title = "A2";
  row.progress = 99;
  row.created_at = 1234;
  ASSERT_TRUE(c.exec("UPDATE books SET deleted_at = 9 WHERE id = 'a'").has_value());
  EXPECT_FALSE(*library::repo::book_exists(c, "a"));
  // The outer result succeeded and the inner optional is empty: a deleted book reads as no book,
  // not as an error.
  EXPECT_FALSE(library::repo::get_book(c, "a")->has_value());
  ASSERT_TRUE(library::repo::upsert_book(c, row).has_value());
  auto back = library::repo::get_book(c, "a");
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->title, "A2");
  EXPECT_EQ((*back)->progress, 50.0);
  EXPECT_EQ((*back)->created_at, 1);

  // A value of the wrong type fails the whole read.
  ASSERT_TRUE(c.exec("UPDATE books SET size = 'big' WHERE id = 'b'").has_value());
  EXPECT_FALSE(library::repo::list_books(c).has_value());
  // The message gives the column's index in the query, so changing the order of the selected
  // columns changes this text.
  EXPECT_EQ(library::repo::get_book(c, "b").error(), "Invalid column type Text at index: 7, name: size");

  using library::models::BookFormat;
  // Extensions match whole and without regard to case, but nothing is trimmed: a leading dot, a
  // trailing space or extra characters make the lookup fail.
  EXPECT_EQ(BookFormat::from_extension("AZW3"), BookFormat::Azw3);
  for (const char* bad : {".pdf", "pdf ", "", "epub3"}) EXPECT_FALSE(BookFormat::from_extension(bad)) << bad;
}

// The command writes each book as it is read; its reply is the list the
// body answers, written whole: same records, same order, same errors.
TEST(LibraryCommands, StreamedListEqualsTheListWrittenWhole) {
  struct Case {
    const char* name;
    const char* sql;  // run on a library of three plain books
  };
  const Case cases[] = {
      {"plain", ""},
      {"empty", "DELETE FROM books"},
      {"covers, metadata, odd texts and index state",
       "UPDATE books SET cover_rel_path = 'books/a/cover.png', metadata = '{\"k\":1}', "
       "title = 'quote \" back \\ tab' || char(9) || 'nul' || char(1) || '\u00e9\u4e2d', author = NULL, "
       "vector_index_status = 'ready', vector_index_progress = 100, vector_index_updated_at = 7, "
       "completed_at = 5, last_opened_at = 4 WHERE id = 'a';"
       "UPDATE books SET cover_rel_path = '/abs/cover.jpg' WHERE id = 'b';"
       "UPDATE books SET cover_rel_path = CAST(X'626f6f6b732ffe2f632e706e67' AS TEXT) WHERE id = 'c'"},
      {"deleted books and equal import times",
       "UPDATE books SET created_at = 2000; UPDATE books SET deleted_at = 9 WHERE id = 'b'"},
      {"a row that cannot be read", "UPDATE books SET size = 'big' WHERE id = 'b'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for each case, so that one case's SQL cannot affect the next.
    testlib::DataDir d;
    {
      auto conn = d.db();
      // The creation times put the books in the order a, c, b, which differs from the order of
      // insertion.
      testlib::insert_book(conn, "a", "A", 0, 3000);
      testlib::insert_book(conn, "b", "B", 40, 1000);
      testlib::insert_book(conn, "c", "C", 99.5, 2000);
      ASSERT_TRUE(conn.exec(c.sql).has_value());
    }
    auto whole = library::commands::library_list_books(d.state());
    std::string expected;
    if (whole) {
      core::json::Writer w;
      w.begin_array();
      for (const auto& b : *whole) b.write(w);
      w.end_array();
      expected = w.take();
    } else {
      // In the unreadable case the bad row is b, the oldest and so the last in the list. Books a
      // and c come before it, yet the streamed reply must be the error alone, with no part of an
      // array in front.
      expected = "ERR:" + whole.error();
    }
    EXPECT_EQ(d.call_text("library_list_books", Json::object()), expected);
  }
}

TEST(LibraryCommands, UpdateMetadataRules) {
  testlib::DataDir d;
  auto c = d.db();
  testlib::insert_book(c, "b1", "Old", 0);
  auto update = [&](Json payload) { return d.call_text("library_update_book_metadata", payload); };
  // The ideographic space U+3000 is trimmed like a space or tab, so this title is blank. The
  // update is refused before the row changes.
  EXPECT_EQ(update({{"bookId", "b1"}, {"title", " \t\u3000"}}), "ERR:title_required");
  EXPECT_EQ(testlib::query_row(c, "SELECT title FROM books")[0], "Old");

  Json b = Json::parse(update({{"bookId", "b1"}, {"title", "  New  "}, {"author", "  Ann  "}}));
  EXPECT_EQ(b["title"], "New");
  EXPECT_EQ(b["author"], "Ann");
  // A null author and a blank one both clear the field.
  for (Json author : {Json(nullptr), Json("   ")}) {
    b = Json::parse(update({{"bookId", "b1"}, {"title", "New"}, {"author", author}}));
    EXPECT_EQ(b["author"], nullptr);
  }
  // Titles are cut to 300 bytes, not characters, and never inside a character. Below, 298 letters
  // plus one three-byte character make 301 bytes; keeping 300 would split that character, so it
  // goes entirely and 298 remain.
  b = Json::parse(update({{"bookId", "b1"}, {"title", std::string(301, 'x')}}));
  EXPECT_EQ(b["title"], std::string(300, 'x'));
  b = Json::parse(update({{"bookId", "b1"}, {"title", std::string(298, 'y') + "\u4E2D"}}));
  EXPECT_EQ(b["title"], std::string(298, 'y'));

  EXPECT_EQ(update({{"bookId", "nope"}, {"title", "T"}}), "ERR:book_not_found");
  // A deleted book gives the same error as an id that never existed.
  ASSERT_TRUE(c.exec("UPDATE books SET deleted_at = 1").has_value());
  EXPECT_EQ(update({{"bookId", "b1"}, {"title", "T"}}), "ERR:book_not_found");
  EXPECT_EQ(update({{"title", "T"}}),
            "ERR:invalid args `bookId` for command `library_update_book_metadata`: command "
            "library_update_book_metadata missing required key bookId");
}

TEST(LibraryCommands, ResetProgress) {
  testlib::DataDir d;
  auto c = d.db();
  testlib::insert_book(c, "b1", "Done", 100);
  d.call("reader_set_reading_position",
         {{"args", {{"position", {{"bookId", "b1"}, {"locator", {{"payload", {{"fraction", 1}}}}}, {"updatedAt", 0}}}}}});
  // The annotation is there to survive: a reset drops the reading position but keeps the reader's
  // notes.
  d.call("reader_create_annotation",
         {{"args", {{"bookId", "b1"}, {"type", "note"}, {"range", {1, 2}}, {"style", {1, "k", nullptr}}}}});
  ASSERT_TRUE(c.exec("UPDATE books SET completed_at = 5").has_value());
  EXPECT_EQ(d.call_text("library_reset_book_progress", {{"bookId", "b1"}}), "null");
  // The reset also clears the completion and last-opened times, not just the progress.
  EXPECT_EQ(testlib::query_row(c, "SELECT progress, completed_at, last_opened_at FROM books"),
            Json::parse("[0.0, null, null]"));
  EXPECT_EQ(d.call_text("reader_get_reading_position", {{"args", {"b1"}}}), "null");
  EXPECT_EQ(d.call("reader_list_annotations", {{"args", {"b1", nullptr}}}).size(), 1u);
  EXPECT_EQ(d.call_text("library_reset_book_progress", {{"bookId", "unknown"}}), "null");
}

TEST(LibraryCommands, DeleteCleansUpEverything) {
  testlib::DataDir d;
  Json r = d.call("library_import_books", {{"paths", {testlib::fixture("basic.epub").string()}}});
  const std::string id = r["accepted"][0]["book"]["id"];
  auto c = d.db();
  d.call("reader_create_annotation",
         {{"args", {{"bookId", id}, {"type", "note"}, {"range", {1, 2}}, {"style", {1, "k", nullptr}}}}});
  d.call("reader_set_reading_position",
         {{"args", {{"position", {{"bookId", id}, {"locator", nullptr}, {"updatedAt", 0}}}}}});
  auto st = c.prepare("INSERT INTO search_chunks_fts (book_id, text) VALUES (?1, 'x')");
  // Where the search table is not available the prepare fails, and the test goes on without this
  // row.
  if (st) {
    st->bind(1, id);
    (void)st->run();
  }
  for (const char* suffix : {".hnsw.graph", ".hnsw.data"}) std::ofstream(d.state().vectors_dir / (id + suffix)) << "x";

  // The reply is null whether or not a step failed, so empty stderr is the evidence that no step
  // reported a failure.
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.call_text("library_delete_book", {{"bookId", id}}), "null");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(d.call("library_list_books"), Json::array());
  // The counts have no filter on `deleted_at`, so a row merely marked as deleted would still be
  // counted. Deletion must remove the rows themselves.
  for (const char* sql : {"SELECT COUNT(*) FROM books", "SELECT COUNT(*) FROM annotations",
                          "SELECT COUNT(*) FROM reading_positions"}) {
    EXPECT_EQ(testlib::query_row(c, sql)[0], 0) << sql;
  }
  EXPECT_FALSE(std::filesystem::exists(d.state().books_dir / id));
  EXPECT_FALSE(std::filesystem::exists(d.state().vectors_dir / (id + ".hnsw.graph")));

  // Folder already gone, unknown id: null without a line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(d.call_text("library_delete_book", {{"bookId", id}}), "null");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Re-import makes a fresh row.
  r = d.call("library_import_books", {{"paths", {testlib::fixture("basic.epub").string()}}});
  EXPECT_EQ(r["accepted"].size(), 1u);
}

TEST(LibraryCommands, DeleteReportsFailingStepsAndGuardsPaths) {
  testlib::DataDir d;
  auto c = d.db();
  testlib::insert_book(c, "b1", "B", 0);
  // The trigger makes the annotation delete fail with the text 'kept'. It fires once per deleted
  // row, so the book needs an annotation for the failure to occur.
  ASSERT_TRUE(c.exec("CREATE TRIGGER no_del BEFORE DELETE ON annotations BEGIN SELECT RAISE(FAIL, 'kept'); END;"
                     "INSERT INTO annotations (id, book_id, type, range_start_json, range_end_json, color_slot, "
                     "style_kind, created_at, updated_at) VALUES ('a', 'b1', 'note', '1', '2', 1, 'k', 1, 1)")
                  .has_value());
  testing::internal::CaptureStderr();
  // A failing step does not turn into a failed command; it is only written to stderr, with the
  // book id and SQLite's message.
  EXPECT_EQ(d.call_text("library_delete_book", {{"bookId", "b1"}}), "null");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to delete reader data for b1: kept\n");

  // Ids that are not one plain component never name a folder.
  std::filesystem::create_directories(d.state().books_dir / "keep");
  std::ofstream(d.state().library_dir / "x.hnsw.graph") << "x";
  // Joined to the books folder, ".." would name its parent, and "." or an empty id the folder
  // itself. Removing such a path would take other books along, so "keep" must still exist
  // afterwards.
  for (const char* id : {"..", ".", "../library", "a/b", ""}) {
    EXPECT_EQ(d.call_text("library_delete_book", {{"bookId", id}}), "null") << id;
  }
  EXPECT_TRUE(std::filesystem::exists(d.state().books_dir / "keep"));
  EXPECT_TRUE(std::filesystem::exists(d.state().books_dir));
  EXPECT_TRUE(std::filesystem::exists(d.state().library_dir / "x.hnsw.graph"));
}
