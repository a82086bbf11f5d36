// zinth_invoke: start-up on a data folder, one command, reply or refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "commands/table.hpp"
#include "library/fixtures.hpp"
#include "tools/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using test_tools::run_program;

// Runs the command-line program as a new process for each call. Calls within a test share nothing
// but the data folder and the environment, so a value read back must have been stored.
class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zinth-invoke-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is only cleared, not created, so the program starts without one.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  test_tools::Ran invoke(std::vector<std::string> args, const std::string& in = "") {
    // Put in front of the caller's arguments, so a test lists just the command and its payload.
    args.insert(args.begin(), {"--data-dir", dir_.string()});
    return run_program("zinth_invoke", args, in);
  }
  fs::path dir_;
};

TEST_F(InvokeTest, AnswersOnAFreshFolder) {
  struct Step {
    std::vector<std::string> args;
    const char* out;
  };
  // Each step depends on those before it: the key is absent, set, read back by a new process,
  // removed and absent again. The last step passes "-", which takes the payload from standard
  // input.
  const Step steps[] = {
      {{"greet", R"({"name":"Ann"})"}, "\"Hello, Ann! You've been greeted from C++!\"\n"},
      {{"app_kv_get", R"({"key":"tolvan.theme"})"}, "null\n"},
      {{"app_kv_set", R"({"key":"tolvan.theme","value":{"mode":"dark","size":1.0}})"}, "{\"ok\":true}\n"},
      {{"app_kv_get", R"({"key":"tolvan.theme"})"}, "{\"mode\":\"dark\",\"size\":1.0}\n"},
      {{"app_kv_remove", R"({"key":"tolvan.theme"})"}, "{\"ok\":true}\n"},
      {{"app_kv_get", "-"}, "null\n"},
  };
  for (const auto& s : steps) {
    // The same input is given to each step, but only the one with "-" needs it; without it the key
    // would be missing.
    auto r = invoke(s.args, R"({"key":"tolvan.theme"})");
    EXPECT_EQ(r.exit_code, 0) << s.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, s.out) << s.args[0];
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "library" / "books"));
  EXPECT_TRUE(fs::is_directory(dir_ / "library" / "vectors"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "library" / "tolvan.sqlite3"));
}

// The program starts without the book-format, PDF, Unicode, HTTP and cipher
// libraries; the commands that need them load them and work as in the
// desktop program: an EPUB import, Chinese words indexed and found, the
// library list (written as it is read), a secret stored and read back.
TEST_F(InvokeTest, CommandsThatNeedTheLargeLibrariesLoadThem) {
  // Placed beside the data folder and named after it, so the source file stays apart from what the
  // program stores and does not clash with other tests.
  const fs::path book = dir_.parent_path() / (dir_.filename().string() + ".epub");
  {
    const std::string cmd = "python3 " ZINTH_SOURCE_DIR "/tests/fixtures/make_fixtures.py --big 1 " + book.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  auto imported = invoke({"library_import_books", R"({"paths":[")" + book.string() + R"("]})"});
  // Removed before the assertion so that a failed import leaves no file behind. The later commands
  // must then work from what was imported.
  fs::remove(book);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  auto reply = nlohmann::json::parse(imported.out);
  ASSERT_EQ(reply["accepted"].size(), 1u) << imported.out;
  const std::string id = reply["accepted"][0]["book"]["id"];
  // Only the first chunk contains the words searched for, which stand in it without spaces around
  // them, so one hit is expected from two chunks.
  auto indexed = invoke({"search_replace_book_index",
                         R"({"args":{"bookId":")" + id + R"(","format":"epub","indexVersion":1,"chunks":[)"
                         R"({"text":"北京大学的图书馆"},{"text":"the harbour"}]}})"});
  ASSERT_EQ(indexed.exit_code, 0) << indexed.err;
  auto found = invoke({"search_query_book", R"({"args":{"bookId":")" + id + R"(","query":"图书馆"}})"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(nlohmann::json::parse(found.out).size(), 1u) << found.out;
  auto listed = invoke({"library_list_books"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto books = nlohmann::json::parse(listed.out);
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["title"], "Big Book");

  // A secret is sealed and opened by the module's cipher, under a key of
  // this test's own.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer. The null check on config later tells
  // an unset variable from an empty one.
  const std::string saved = config != nullptr ? config : "";
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  // The two calls are separate processes, so the second can open the value only with the key kept
  // on disk.
  auto sealed = invoke({"app_kv_set", "-"}, R"({"key":"secret.token","value":"abc"})");
  auto opened = invoke({"app_kv_get", R"({"key":"secret.token"})"});
  // Restored before the checks, with no assertion in between that could leave the test early.
  if (config != nullptr) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(sealed.exit_code, 0) << sealed.err;
  EXPECT_EQ(opened.out, "\"abc\"\n") << opened.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "config" / "com.orvel.tolvan" / "secret.key"));
}

// PDFium is also looked for by its bare library name through the loader's
// search: with the stand-in on LD_LIBRARY_PATH, an imported PDF's cover is
// its drawing, 420 x 420 (the same page drawn without PDFium is 420 x 544).
TEST_F(InvokeTest, PdfCoverFromThePdfiumTheLoaderFinds) {
  const fs::path pdf = dir_.parent_path() / (dir_.filename().string() + ".pdf");
  // Overwriting lets the copy succeed when an earlier run left its file behind.
  fs::copy_file(testlib::fixture("letter.pdf"), pdf, fs::copy_options::overwrite_existing);
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = before != nullptr ? before : "";
  // The loader reads this variable when a process starts, so it affects the program about to run
  // and not this test process.
  setenv("LD_LIBRARY_PATH", ZINTH_PDFIUM_STUB_DIR, 1);
  auto imported = invoke({"library_import_books", R"({"paths":[")" + pdf.string() + R"("]})"});
  if (before != nullptr) setenv("LD_LIBRARY_PATH", saved.c_str(), 1); else unsetenv("LD_LIBRARY_PATH");
  fs::remove(pdf);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  auto reply = nlohmann::json::parse(imported.out);
  ASSERT_EQ(reply["accepted"].size(), 1u) << imported.out;
  const std::string id = reply["accepted"][0]["book"]["id"];
  const auto cover = dir_ / "library" / "books" / id / "cover.png";
  // The size tells which of the two ways drew the cover, so a silent fallback would be noticed.
  EXPECT_EQ(testlib::png_size(testlib::slurp(cover)), std::make_pair(420u, 420u)) << imported.err;
}

TEST_F(InvokeTest, RefusesBadInputWithTheTexts) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Each refusal exits with 1, leaves standard output empty and writes exactly one line of error
  // text. App_kv_get shows that command names are case-sensitive, and the key 1.5 that a wrong
  // type is reported with its value.
  const Case cases[] = {
      {{"app_kv_get"}, "invalid args `key` for command `app_kv_get`: command app_kv_get missing required key key\n"},
      {{"app_kv_get", R"({"key":1.5})"},
       "invalid args `key` for command `app_kv_get`: invalid type: floating point `1.5`, expected a string\n"},
      {{"app_kv_set", R"({"key":"k"})"},
       "invalid args `value` for command `app_kv_set`: command app_kv_set missing required key value\n"},
      {{"greet", "[]"}, "invalid args `name` for command `greet`: command greet missing required key name\n"},
      {{"App_kv_get", "{}"}, "Command App_kv_get not found\n"},
      {{"open_devtools"}, "devtools_disabled\n"},
      {{"app_kv_get", R"({"key":)" + std::string(600, '[') + std::string(600, ']') + "}"},
       "invalid args `key` for command `app_kv_get`: recursion limit exceeded\n"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The payload is not complete JSON, so parsing itself fails; only part of the message is
  // compared.
  auto syntax = invoke({"app_kv_get", "{"});
  EXPECT_EQ(syntax.exit_code, 1);
  EXPECT_NE(syntax.err.find("parse error"), std::string::npos) << syntax.err;
}

// A malformed payload's error names where and what went wrong, never the
// text it was reading: that text may be a credential.
TEST_F(InvokeTest, ParseErrorsDoNotEchoTheirInput) {
  const std::string secret = "sk-live-0123456789abcdef";
  // Three ways to break the JSON around the secret: without quotes, with an invalid escape right
  // after it, and with a string that is not closed. In each the parser has met some of the secret
  // when it fails.
  for (const std::string& payload : {R"({"key":"secret.token","value":)" + secret + "}",
                                     R"({"key":"secret.token","value":")" + secret + R"(\q"})",
                                     R"({"key":"secret.token","value":")" + secret}) {
    auto r = invoke({"app_kv_set", payload});
    EXPECT_EQ(r.exit_code, 1) << payload;
    EXPECT_NE(r.err.find("parse error at line 1, column"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    // The JSON library's own messages use "last read" to introduce the text they quote.
    EXPECT_EQ(r.err.find("last read"), std::string::npos) << r.err;
  }
}

TEST_F(InvokeTest, HelpListsEveryCommandAndStdinForSecrets) {
  auto r = run_program("zinth_invoke", {"--help"}, "");
  EXPECT_EQ(r.exit_code, 0);
  for (auto name : commands::kCommandNames) {
    // The newline and two spaces tie the name to the start of a listed line, so a mention within a
    // description does not count.
    EXPECT_NE(r.out.find("\n  " + std::string(name)), std::string::npos) << name;
  }
  EXPECT_NE(r.out.find("app_kv_set - <"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_)) << "help touches no data folder";
}

TEST_F(InvokeTest, SetupFailureEndsWith101) {
  fs::create_directories(dir_);
  // A plain file where the library folder belongs makes start-up fail before the command is
  // reached; error 20 is ENOTDIR on Linux.
  std::ofstream(dir_ / "library") << "a file";
  auto r = invoke({"greet", R"({"name":"x"})"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "Failed to setup app: error encountered during setup hook: Not a directory (os error 20)\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
