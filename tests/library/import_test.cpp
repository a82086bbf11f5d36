/*
 * Runs the import command on real files in a fresh data directory per test and checks what it
 * leaves behind: the returned JSON, the progress events, the files in the books folder and the
 * listed rows. A path ends up in one of three arrays, `accepted`, `duplicates` or `failed`, and
 * the tests count on these following the order of the paths. Events pile up until `take_events` is
 * called, so a test that wants only those of its next import drains them first. A book's id is the
 * MD5 of its file, which lets tests work out ids and folder names in advance.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <set>

#include <zip.h>

#include <csignal>

#include <fstream>
#include <set>
#include <thread>

#include "library/fixtures.hpp"
#include "library/files.hpp"
#include "library/import_claim.hpp"
#include "library/support.hpp"
#include "support/dead_pid.hpp"

using testlib::Json;

namespace {

Json import(testlib::DataDir& d, const std::vector<std::string>& paths) {
  return d.call("library_import_books", {{"paths", paths}});
}

// Reduces the events to their stages in order of arrival, and checks on the way that each one came
// in under the import's event name.
std::vector<std::string> stages(const std::vector<testlib::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "library://import-progress");
    out.push_back(e.payload["stage"].get<std::string>());
  }
  return out;
}

std::string fixture_file(const char* name) { return testlib::fixture(name).string(); }

}  // namespace

TEST(Import, EpubAndPdfAcceptedWithFilesEventsAndList) {
  testlib::DataDir d;
  Json r = import(d, {fixture_file("basic.epub"), fixture_file("nocover.epub"), fixture_file("letter.pdf")});
  ASSERT_EQ(r["accepted"].size(), 3u);
  EXPECT_EQ(r["duplicates"], Json::array());
  EXPECT_EQ(r["failed"], Json::array());

  auto events = d.take_events();
  // One "start" opens the job, then four stages follow for each book, 13 in all. The PDF shows
  // "parse" where the EPUBs show "cover".
  EXPECT_EQ(stages(events), (std::vector<std::string>{"start", "hash", "copy", "cover", "done", "hash", "copy", "cover",
                                                      "done", "hash", "copy", "parse", "done"}));
  for (const auto& e : events) EXPECT_EQ(e.payload["job_id"], r["jobId"]);
  // At "hash" the digest is not yet known, so `book_id` is null and the message carries the file
  // name without its extension.
  EXPECT_EQ(events[1].payload, Json({{"job_id", r["jobId"]}, {"book_id", nullptr}, {"stage", "hash"}, {"message", "basic"}}));

  const Json& epub = r["accepted"][0]["book"];
  EXPECT_EQ(epub["title"], "Basic & Book");
  EXPECT_EQ(epub["author"], "First Author");
  EXPECT_EQ(epub["format"], "epub");
  EXPECT_EQ(epub["progress"], 0.0);
  EXPECT_EQ(epub["metadata"],
            R"({"title":"Basic & Book","author":"First Author","language":"en","identifier":"urn:x:1","publisher":"Pub"})");
  const std::string id = epub["id"];
  // 32 characters are the 16 bytes of an MD5 digest in hex.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(epub["relPath"], "books/" + id + "/original.epub");
  EXPECT_EQ(epub["coverUrl"], (d.state().library_dir / ("books/" + id + "/cover.png")).string());
  EXPECT_EQ(testlib::slurp(d.state().library_dir / epub["relPath"].get<std::string>()), testlib::slurp(fixture_file("basic.epub")));
  EXPECT_EQ(epub["size"], std::filesystem::file_size(fixture_file("basic.epub")));
  EXPECT_EQ(r["accepted"][1]["book"]["coverUrl"], nullptr);

  const Json& pdf = r["accepted"][2]["book"];
  EXPECT_EQ(pdf["author"], "Jane Roe");
  // The height follows from the page's proportions: 8.5 by 11 at a width of 420 gives 420 * 11 /
  // 8.5 = 543.5, rounded to 544.
  EXPECT_EQ(testlib::png_size(testlib::slurp(pdf["coverUrl"].get<std::string>())), std::make_pair(420u, 544u));
  auto md = Json::parse(pdf["metadata"].get<std::string>());
  EXPECT_EQ(md["cover"], Json({{"source", "page0-rendered-thumbnail"}, {"width", 420}, {"height", 544}}));
  EXPECT_EQ(md["page_count"], 1);

  // Newest first; ties of the same millisecond are left in any order.
  auto c = d.db();
  // Writes fixed times over the real ones, so that the PDF (3) is strictly newer than both EPUBs
  // (1) and its place at the head of the list does not depend on the clock.
  ASSERT_TRUE(c.exec("UPDATE books SET created_at = CASE format WHEN 'pdf' THEN 3 ELSE 1 END").has_value());
  auto list = d.call("library_list_books");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], pdf["id"]);
  // No temporary copies are left in the book folders.
  for (auto& e : std::filesystem::recursive_directory_iterator(d.state().books_dir)) {
    // Unfinished copies carry names with a leading dot, such as ".original.epub.<stamp>.part", so
    // a dot name anywhere below the books folder means one was left over.
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// Sends 13 paths through a single import, so that each outcome is also tested next to the others:
// 2 are accepted, 3 are duplicates and 8 fail. A failure in the middle must not stop the paths
// after it.
TEST(Import, NamesDuplicatesAndFailures) {
  testlib::DataDir d;
  auto dir = d.root() / "in";
  std::filesystem::create_directories(dir);
  auto put = [&](const std::string& name, const std::string& from) {
    std::filesystem::copy_file(fixture_file(from.c_str()), dir / name);
    return (dir / name).string();
  };
  // The upper-case extension must be recognised and stored as "original.epub". The same path is
  // listed twice below and `same` holds the same bytes under another name, so both repeats become
  // duplicates of this book.
  const std::string upper = put("Book.EPUB", "nocover.epub");
  const std::string same = put("Other Name.epub", "nocover.epub");
  // PDF bytes under Kindle names: the extension selects the conversion, which then fails on the
  // content. Both files have the same bytes and therefore the same id.
  const std::string mobi = put("kindle.mobi", "letter.pdf");
  const std::string mobi_again = put("kindle2.azw3", "letter.pdf");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // import has to notice the file type, or this test would hang.
  ASSERT_EQ(mkfifo((dir / "pipe.epub").c_str(), 0600), 0);

  Json r = import(d, {upper, upper, same, (dir / "README").string(), (dir / ".epub").string(),
                      (dir / "book.").string(), "", (dir / "notes.TXT").string(), mobi, mobi_again,
                      (dir / "pipe.epub").string(), (dir / "gone.pdf").string(), fixture_file("bomb.epub")});
  ASSERT_EQ(r["accepted"].size(), 2u) << r.dump();
  const Json& book = r["accepted"][0]["book"];
  EXPECT_EQ(book["relPath"], "books/" + book["id"].get<std::string>() + "/original.epub");
  // Unreadable metadata: accepted under the file-name title, no metadata.
  EXPECT_EQ(r["accepted"][1]["book"]["metadata"], nullptr) << r["accepted"][1];
  EXPECT_EQ(r["accepted"][1]["book"]["coverUrl"], nullptr);
  EXPECT_EQ(r["accepted"][1]["book"]["title"], "bomb");

  // Duplicates carry the title from their own file name but the id of the book they repeat. The
  // third one points at the failed Kindle file, whose id is found only in the failures.
  EXPECT_EQ(r["duplicates"], Json::parse(R"([{"id":")" + book["id"].get<std::string>() + R"(","title":"Book"},{"id":")" +
                                         book["id"].get<std::string>() + R"(","title":"Other Name"},{"id":")" +
                                         r["failed"][5]["id"].get<std::string>() + R"(","title":"kindle2"}])"));
  const Json& f = r["failed"];
  ASSERT_EQ(f.size(), 8u) << f.dump();
  // Compares one failure by its position. A null `message` skips the text, as for the Kindle file,
  // where only the reason is fixed.
  auto expect_failed = [&](size_t i, Json id, const char* title, const char* reason, const char* message) {
    EXPECT_EQ(f[i]["id"], id) << i;
    EXPECT_EQ(f[i]["title"], title) << i;
    EXPECT_EQ(f[i]["reason"], reason) << i;
    if (message) EXPECT_EQ(f[i]["message"], message) << i;
  };
  expect_failed(0, nullptr, "README", "unsupported", "Missing file extension");
  // A name that is only a leading dot and letters has no extension by the rules of
  // std::filesystem, so ".epub" is a title here and not a format.
  expect_failed(1, nullptr, ".epub", "unsupported", "Missing file extension");
  // A trailing dot does count as an extension, an empty one, so the message differs from that for
  // "README" and ends in the bare dot.
  expect_failed(2, nullptr, "book", "unsupported", "Unsupported format: .");
  // The empty path has no file name to take a title from, hence the substitute.
  expect_failed(3, nullptr, "Untitled", "unsupported", "Missing file extension");
  expect_failed(4, nullptr, "notes", "unsupported", "Unsupported format: .txt");
  // A Kindle file that does not convert: the copy stays, no row is written,
  // and the same content listed again is a duplicate, not a second failure.
  expect_failed(5, f[5]["id"], "kindle", "convert", nullptr);
  ASSERT_TRUE(f[5]["id"].is_string());
  expect_failed(6, nullptr, "pipe", "io", "not a regular file");
  expect_failed(7, nullptr, "gone", "io", "No such file or directory");
  const std::string kid = f[5]["id"];
  EXPECT_TRUE(std::filesystem::exists(d.state().books_dir / kid / "original.mobi"));
  EXPECT_FALSE(std::filesystem::exists(d.state().books_dir / kid / "original.epub"));
  EXPECT_EQ(d.call("library_list_books").size(), 2u);

  // Every file starts with one event, those refused for their name too, so
  // that a count of started files reaches the number of paths.
  size_t started = 0;
  // Each path adds exactly one of the two stages: 5 are refused by name with "unsupported" and the
  // other 8 reach "hash", the FIFO and the missing file among them. The comparisons bind tighter
  // than `+=`, so 0 or 1 is added.
  for (const auto& stage : stages(d.take_events())) started += stage == "hash" || stage == "unsupported";
  EXPECT_EQ(started, 13u);
}

// Files that are no book at all are failures: nothing is copied and no row
// is written. Books that open but whose metadata is broken are accepted.
TEST(Import, RefusesFilesThatAreNoBook) {
  testlib::DataDir d;
  auto dir = d.root() / "in";
  std::filesystem::create_directories(dir);
  // The stream is a temporary that is destroyed at the end of its statement, so the bytes are
  // flushed and the file closed before the path is returned.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string epub = testlib::slurp(fixture_file("basic.epub"));
  const std::string pdf = testlib::slurp(fixture_file("letter.pdf"));
  struct Refused {
    std::string path;
    const char* message;
  };
  // The messages are beginnings only, matched with `starts_with`, so further detail may follow
  // them. The half EPUB fails because a ZIP keeps its directory at the end, and the renamed one
  // because the extension decides which format is expected.
  const Refused refused[] = {
      {fixture_file("notzip.epub"), "Not a readable EPUB: not a ZIP archive"},
      {write("blank.epub", "\n"), "Not a readable EPUB: not a ZIP archive"},
      {write("cut.epub", epub.substr(0, epub.size() / 2)), "Not a readable EPUB: not a ZIP archive"},
      {fixture_file("nocontainer.epub"), "Not a readable EPUB: the archive holds no META-INF/container.xml"},
      {fixture_file("garbage.pdf"), "Not a readable PDF: the file has no PDF header"},
      {write("empty.pdf", ""), "Not a readable PDF: the file has no PDF header"},
      {write("header.pdf", "%PDF-1.7\nnothing else here\n"), "Not a readable PDF: the document cannot be opened"},
      {write("renamed.pdf", epub), "Not a readable PDF: the file has no PDF header"},
      {fixture_file("truncated.pdf"), "Not a readable PDF: the document cannot be opened"},
  };
  // The counterpart to the table: "laughs.epub" opens as an archive though its package cannot be
  // parsed, and the PDF still opens with junk after its end.
  const std::vector<std::string> accepted = {fixture_file("laughs.epub"), write("tail.pdf", pdf + "junk")};
  std::vector<std::string> paths;
  for (const auto& c : refused) paths.push_back(c.path);
  paths.insert(paths.end(), accepted.begin(), accepted.end());

  Json r = import(d, paths);
  const Json& f = r["failed"];
  ASSERT_EQ(f.size(), std::size(refused)) << f.dump();
  // Pairs failures with the table by index, which holds because the refused paths were put first
  // and failures are reported in path order.
  for (size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(f[i]["reason"], "damaged") << refused[i].path;
    EXPECT_TRUE(f[i]["message"].get<std::string>().starts_with(refused[i].message)) << f[i];
    // The id is present because the file was hashed before it was refused; that same id then
    // proves that no folder was left for it.
    EXPECT_TRUE(f[i]["id"].is_string()) << f[i];
    EXPECT_FALSE(std::filesystem::exists(d.state().books_dir / f[i]["id"].get<std::string>())) << f[i];
  }
  EXPECT_EQ(r["accepted"].size(), accepted.size()) << r["accepted"].dump();
  EXPECT_EQ(d.call("library_list_books").size(), accepted.size());
  // Counts every entry, plain files too, so a staged copy forgotten directly under the books
  // folder would also break the equality.
  size_t folders = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.state().books_dir)) ++folders;
  EXPECT_EQ(folders, accepted.size());
}

// An interrupted import leaves temporary copies and empty folders; the next
// import of that book removes the ones whose writer has ended.
TEST(Import, RemovesLeftoversOfEndedImports) {
  testlib::DataDir d;
  auto first = import(d, {fixture_file("nocover.epub")});
  // Importing and deleting the book first yields its id, and so the folder that a later import of
  // the same file will use.
  const std::string id = first["accepted"][0]["book"]["id"];
  d.call("library_delete_book", {{"bookId", id}});
  const auto folder = d.state().books_dir / id;
  std::filesystem::create_directories(folder);
  const std::string ended = testing_support::dead_stamp();
  // The stamp starts with this process's own id, which is alive throughout the test, so files
  // carrying it must be taken as still being written.
  const std::string live = std::to_string(::getpid()) + "-77aa";
  for (const std::string& name : {".original.epub." + ended + ".part", ".cover.png." + ended + ".part"}) {
    std::ofstream(folder / name) << "partial";
  }
  std::ofstream(folder / (".original.epub." + live + ".part")) << "being written";
  // It ends in ".part" but has neither the leading dot nor a stamp, so the cleanup must not match
  // it on the ending alone.
  std::ofstream(folder / "notes.part") << "not ours";
  // A copy staged under the books folder before its digest named the book.
  const auto staged_left = d.state().books_dir / (".original." + ended + ".part");
  const auto staged_live = d.state().books_dir / (".original." + live + ".part");
  std::ofstream(staged_left) << "partial";
  std::ofstream(staged_live) << "being written";

  auto again = import(d, {fixture_file("nocover.epub")});
  ASSERT_EQ(again["accepted"].size(), 1u) << again.dump();
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  // Both files of the ended writer are gone. No cover is expected, since this EPUB has none.
  EXPECT_EQ(names, (std::set<std::string>{"original.epub", ".original.epub." + live + ".part", "notes.part"}));
  EXPECT_FALSE(std::filesystem::exists(staged_left));
  EXPECT_TRUE(std::filesystem::exists(staged_live));

}

TEST(Import, FailedCopyLeavesNoEmptyFolder) {
  testlib::DataDir d;
  import(d, {});  // the database exists before the limit below
  // A book larger than any database file: 4 MiB of incompressible content.
  const auto book = (d.root() / "large.epub").string();
  {
    int err = 0;
    zip_t* z = zip_open(book.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // libzip does not copy these buffers and reads them only in `zip_close`. They are static so
    // that they surely outlive it, and the final 0 tells libzip not to free them.
    static const char kContainer[] = "<container/>";
    zip_file_add(z, "META-INF/container.xml", zip_source_buffer(z, kContainer, sizeof kContainer - 1, 0), 0);
    static std::string noise(4u << 20, '\0');
    // A xorshift generator with a fixed seed: the bytes look random but are the same in every run.
    // The seed must not be zero, or all values would stay zero.
    uint32_t x = 2463534242u;
    for (auto& c : noise) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    auto index = zip_file_add(z, "noise.bin", zip_source_buffer(z, noise.data(), noise.size(), 0), 0);
    // Stored without compression, the entry keeps the archive above 4 MiB, twice the limit set
    // below.
    zip_set_file_compression(z, index, ZIP_CM_STORE, 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  // Files may not grow past 2 MiB: the copy fails after its folder was made.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with an error instead, and the import can report it.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
  // back without privileges.
  small.rlim_cur = 2u << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = import(d, {book});
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are restored before the first check on the result, because a failing ASSERT
  // leaves the function at once and later tests in this process would inherit both.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_EQ(r["failed"].size(), 1u) << r.dump();
  EXPECT_EQ(r["failed"][0]["reason"], "io");
  const std::string id = r["failed"][0]["id"];
  EXPECT_FALSE(std::filesystem::exists(d.state().books_dir / id));
}

TEST(Import, EmptyListAndDuplicatesAcrossCalls) {
  testlib::DataDir d;
  // Starts without a books folder, to show that even an import of nothing creates it and still
  // sends its "start" event.
  std::filesystem::remove_all(d.state().library_dir);
  std::filesystem::create_directories(d.state().library_dir);
  Json r = import(d, {});
  EXPECT_EQ(r["accepted"], Json::array());
  EXPECT_TRUE(std::filesystem::is_directory(d.state().books_dir));
  EXPECT_EQ(stages(d.take_events()), std::vector<std::string>{"start"});

  Json first = import(d, {fixture_file("basic.epub")});
  const std::string id = first["accepted"][0]["book"]["id"];
  d.take_events();
  Json again = import(d, {fixture_file("basic.epub")});
  EXPECT_EQ(again["duplicates"][0]["id"], id);
  // The stages end after "hash": a known digest is enough to report the duplicate, with no "copy"
  // in between.
  EXPECT_EQ(stages(d.take_events()), (std::vector<std::string>{"start", "hash", "duplicate"}));

  // A soft-deleted book of the same content is revived with its reading state.
  auto c = d.db();
  // There is no WHERE because the table holds one row. Each column gets a value a fresh import
  // would not give, so the checks below can tell what was kept from what was written anew.
  ASSERT_TRUE(c.exec("UPDATE books SET deleted_at = 5, progress = 33, created_at = 7, title = 'x'").has_value());
  Json revived = import(d, {fixture_file("basic.epub")});
  ASSERT_EQ(revived["accepted"].size(), 1u);
  auto list = d.call("library_list_books");
  ASSERT_EQ(list.size(), 1u);
  // Creation time and progress survive the revival, while the title is read from the file again
  // and the deletion mark is cleared.
  EXPECT_EQ(list[0]["createdAt"], 7);
  EXPECT_EQ(list[0]["progress"], 33.0);
  EXPECT_EQ(list[0]["title"], "Basic & Book");
  EXPECT_EQ(list[0]["deletedAt"], nullptr);
}

// Two imports of the same files at once: the one that claims a book first
// adds it, the other reports a duplicate and leaves the book's files alone.
TEST(Import, ABookBeingImportedElsewhereIsADuplicate) {
  testlib::DataDir d;
  import(d, {});
  const std::string id = *library::commands::file_md5_hex(fixture_file("basic.epub"));
  {
    // Stands in for a second importer. The claim lasts until the end of this block, and the folder
    // it holds has to stay empty while the import below is turned away.
    auto held = library::commands::ImportClaim::take(d.state().books_dir, id);
    ASSERT_TRUE(held && *held);
    d.take_events();
    Json r = import(d, {fixture_file("basic.epub")});
    EXPECT_EQ(r["accepted"], Json::array());
    ASSERT_EQ(r["duplicates"].size(), 1u) << r.dump();
    EXPECT_EQ(r["duplicates"][0]["id"], id);
    EXPECT_EQ(stages(d.take_events()), (std::vector<std::string>{"start", "hash", "duplicate"}));
    EXPECT_EQ(d.call("library_list_books").size(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(d.state().books_dir / id));
  }
  EXPECT_FALSE(std::filesystem::exists(d.state().books_dir / id));  // the claim left no empty folder
  // Once the claim is released, the same file is accepted as new, so being turned away left
  // nothing behind that blocks it.
  EXPECT_EQ(import(d, {fixture_file("basic.epub")})["accepted"].size(), 1u);

  // Two jobs racing over the same three files add each book once.
  testlib::DataDir race;
  import(race, {});
  const std::vector<std::string> files = {fixture_file("basic.epub"), fixture_file("nocover.epub"), fixture_file("letter.pdf")};
  // Each thread writes only its own element, and the join comes before the first read, so no lock
  // is needed.
  Json results[2];
  {
    std::thread other([&] { results[1] = import(race, files); });
    results[0] = import(race, files);
    other.join();
  }
  std::set<std::string> accepted;
  std::size_t duplicates = 0;
  for (const auto& r : results) {
    for (const auto& a : r["accepted"]) accepted.insert(a["book"]["id"].get<std::string>());
    // Whoever wins a book, each job has to account for all three files, and none may fail.
    EXPECT_EQ(r["accepted"].size() + r["duplicates"].size(), files.size()) << r.dump();
    duplicates += r["duplicates"].size();
  }
  EXPECT_EQ(accepted.size(), files.size());
  // The two jobs report 6 outcomes together. With 3 distinct books accepted and 3 duplicates, no
  // book can have been accepted twice.
  EXPECT_EQ(duplicates, files.size());
  EXPECT_EQ(race.call("library_list_books").size(), files.size());
}

TEST(Import, PdfDuplicateRepairsItsCover) {
  testlib::DataDir d;
  Json r = import(d, {fixture_file("letter.pdf")});
  const std::string id = r["accepted"][0]["book"]["id"];
  auto c = d.db();
  std::filesystem::remove(d.state().books_dir / id / "cover.png");
  // Together with the removed file this spoils everything the repair should restore: the cover
  // path, the author and the recorded source of the cover.
  ASSERT_TRUE(c.exec("UPDATE books SET cover_rel_path = NULL, author = 'old', title = 'old', "
                     "metadata = '{\"cover\":{\"source\":\"embedded\"}}'")
                  .has_value());
  Json again = import(d, {fixture_file("letter.pdf")});
  // The repair does not change the outcome: the file still counts as a duplicate, and only its row
  // and cover are renewed.
  EXPECT_EQ(again["duplicates"].size(), 1u);
  auto book = d.call("library_list_books")[0];
  EXPECT_EQ(book["author"], "Jane Roe");
  EXPECT_EQ(book["coverUrl"], (d.state().books_dir / id / "cover.png").string());
  EXPECT_TRUE(std::filesystem::exists(d.state().books_dir / id / "cover.png"));
  EXPECT_EQ(Json::parse(book["metadata"].get<std::string>())["cover"]["source"], "page0-rendered-thumbnail");
}

TEST(Import, MissingPathsKeyIsRefused) {
  testlib::DataDir d;
  EXPECT_EQ(d.call_error("library_import_books", Json::object()),
            "invalid args `paths` for command `library_import_books`: command library_import_books missing required "
            "key paths");
  // The arguments are checked before the job begins, so not even a "start" event is sent.
  EXPECT_TRUE(d.take_events().empty());
}

TEST(Import, DatabaseFailureOnOneBookKeepsTheOthers) {
  testlib::DataDir d;
  const std::vector<std::string> paths = {fixture_file("basic.epub"), fixture_file("nocover.epub"), fixture_file("rootfile2.epub"), fixture_file("titles.epub"),
                                          fixture_file("propcover.epub")};
  auto third = library::commands::file_md5_hex(paths[2]);
  ASSERT_TRUE(third);
  auto c = d.db();
  // The trigger is stored in the database file and so applies to the import's own connection too.
  // ABORT undoes only the failing INSERT and leaves the surrounding transaction open, so the other
  // rows can still be committed.
  ASSERT_TRUE(c.exec("CREATE TRIGGER refuse_third BEFORE INSERT ON books WHEN NEW.id = '" + *third +
                     "' BEGIN SELECT RAISE(ABORT, 'no room for this book'); END;")
                  .has_value());

  Json r = import(d, paths);
  ASSERT_EQ(r["accepted"].size(), 4u);
  ASSERT_EQ(r["failed"].size(), 1u);
  EXPECT_EQ(r["failed"][0]["id"], *third);
  EXPECT_EQ(r["failed"][0]["title"], "rootfile2");
  EXPECT_EQ(r["failed"][0]["reason"], "io");
  EXPECT_NE(r["failed"][0]["message"].get<std::string>().find("no room for this book"), std::string::npos);
  // The third book stops after "cover" with no "done", since its row is refused only once copy and
  // cover are made. The total is 1 + 4 + 4 + 3 + 4 + 4 = 20 stages.
  EXPECT_EQ(stages(d.take_events()),
            (std::vector<std::string>{"start", "hash", "copy", "cover", "done", "hash", "copy", "cover", "done", "hash",
                                      "copy", "cover", "hash", "copy", "cover", "done", "hash", "copy", "cover", "done"}));

  // The four rows are committed, in another connection's view too.
  std::set<std::string> listed;
  for (const auto& b : d.call("library_list_books")) listed.insert(b["id"].get<std::string>());
  std::set<std::string> accepted;
  for (const auto& a : r["accepted"]) accepted.insert(a["book"]["id"].get<std::string>());
  EXPECT_EQ(listed, accepted);
  EXPECT_EQ(listed.count(*third), 0u);
}
