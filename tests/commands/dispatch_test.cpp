// Name matching, argument extraction and the command layer's refusal texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commands/table.hpp"
#include "core/args.hpp"
#include "program/startup.hpp"
#include "program/table.hpp"

namespace {

using commands::Payload;
using commands::Reply;
using core::json::Json;

// Calls commands by name through commands::call and compares the reply or refusal with its exact
// text. The fixture builds the program's table over a fresh folder, then replaces some bodies with
// small ones that echo what they read, so the texts come from the layer around the body. Single
// tests swap in further bodies, which must be set before the call, and use the context that SetUp
// filled. Two tests leave the fixture's table aside: one passes an empty table, the other builds
// its own and steers it through an environment variable.
Payload obj(const char* text) {
  Payload p;
  p.value = Json::parse(text);
  return p;
}

// Carries a JSON array beside the flag. The rows that use it expect the bytes refusal and not the
// "missing required key" text that a plain `[]` gets, so the flag has to win over the value.
Payload bytes_payload() {
  Payload p;
  p.bytes = true;
  p.value = Json::array({1, 2, 3});
  return p;
}

// A record of one text field, shaped like the book-file-path arguments.
struct BookArgs {
  std::string book_id;
  static core::Result<BookArgs> from_json(const Json& v) {
    using namespace core::args;
    // Each entry ties a key to its presence rule and a setter. The position counts too:
    // `{"args":["b1"]}` fills book_id because bookId is entry 0.
    static const Field<BookArgs> kFields[] = {
        {"bookId", Required, [](BookArgs& r, const Json& j) { return into(r.book_id, text(j)); }},
    };
    // The name passed here ends up in refusals such as "expected struct GetBookFilePathArgs with 1
    // element", so the rows below depend on its spelling.
    return read_record<BookArgs>(v, "GetBookFilePathArgs", kFields);
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keep tests apart when several run at once, in one process or in
    // many.
    dir_ = std::filesystem::temp_directory_path() /
           ("zinth-dispatch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a folder under a reused process id, and stored
    // values in it would leak into this test.
    std::filesystem::remove_all(dir_);
    auto state = program::app_setup(dir_);
    // A fatal failure here makes gtest skip the test body, so no test runs with a context lacking
    // its state.
    ASSERT_TRUE(state) << state.error();
    ctx_.state = *state;
    // The table has to exist before the replacements below, which override single entries and
    // leave the rest as the program registers them.
    table_ = program::build_table();
    // A record command and a top-level command with an optional key, with
    // bodies that echo what they read.
    table_.set("reader_get_book_file_path", commands::Runs::Pool, [](const Payload& p, const commands::Context&) -> Reply {
      // Reads the record under the key `args`, so a `bookId` beside it at the top level is
      // ignored.
      auto a = commands::args_record<BookArgs>(p, "reader_get_book_file_path");
      // The error is handed on as it is: the prefix naming the key and the command is already in
      // it.
      if (!a) return core::fail(a.error());
      core::json::Writer w;
      w.str(a->book_id);
      return w.take();
    });
    table_.set("library_update_book_metadata", commands::Runs::Pool, [](const Payload& p, const commands::Context&) -> Reply {
      const char* cmd = "library_update_book_metadata";
      // Keys are read one after another and the first failure returns. `{"author":"A"}` lacks both
      // bookId and title, yet the refusal names bookId alone.
      auto id = commands::arg(p, cmd, "bookId", core::args::text);
      if (!id) return core::fail(id.error());
      auto title = commands::arg(p, cmd, "title", core::args::text);
      if (!title) return core::fail(title.error());
      // Two layers: the outer result fails only on a bad value, while an absent or null key
      // succeeds with an empty optional.
      auto author = commands::opt_arg(p, cmd, "author", core::args::text);
      if (!author) return core::fail(author.error());
      core::json::Writer w;
      // opt_str writes null for an empty optional, which keeps the array at three elements:
      // `["b","T",null]`.
      w.begin_array().str(*id).str(*title).opt_str(*author).end_array();
      return w.take();
    });
  }
  // gtest calls this even when SetUp failed fatally, and remove_all accepts a folder that is not
  // there.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Reply call(const std::string& name, const Payload& p) { return commands::call(table_, name, p, ctx_); }

  std::filesystem::path dir_;
  commands::Context ctx_;
  commands::Table table_;
};

// A row sets exactly one of ok and error. The loop chooses its branch by ok, and the error branch
// compares against error without a null check.
struct Case {
  const char* name;
  Payload payload;
  const char* ok;     // expected reply text, or nullptr
  const char* error;  // expected refusal text, or nullptr
};

// All rows share one store and run in order, so a row that sets a key can affect the rows after
// it. The key "none" is never written, which is why reading it gives null.
TEST_F(DispatchTest, RepliesAndRefusals) {
  const Case cases[] = {
      // Exact, case-sensitive names.
      {"App_kv_get", obj(R"({"key":"a"})"), nullptr, "Command App_kv_get not found"},
      {"app_kv_get ", obj(R"({"key":"a"})"), nullptr, "Command app_kv_get  not found"},
      {"app_kv", obj(R"({"key":"a"})"), nullptr, "Command app_kv not found"},
      {"", obj("{}"), nullptr, "Command  not found"},
      {"plugin:dialog|open", obj("{}"), nullptr, "Command plugin:dialog|open not found"},
      // Top-level keys.
      {"app_kv_get", obj("{}"), nullptr,
       "invalid args `key` for command `app_kv_get`: command app_kv_get missing required key key"},
      {"app_kv_get", obj("[]"), nullptr,
       "invalid args `key` for command `app_kv_get`: command app_kv_get missing required key key"},
      {"app_kv_get", obj(R"({"key":null})"), nullptr,
       "invalid args `key` for command `app_kv_get`: invalid type: null, expected a string"},
      {"app_kv_get", obj(R"({"key":7})"), nullptr,
       "invalid args `key` for command `app_kv_get`: invalid type: integer `7`, expected a string"},
      {"app_kv_get", bytes_payload(), nullptr,
       "invalid args `key` for command `app_kv_get`: command app_kv_get expected a value for key key but the IPC "
       "call used a bytes payload"},
      {"app_kv_get", obj(R"({"key":"none","other":1})"), "null", nullptr},
      {"app_kv_set", obj(R"({"key":"k"})"), nullptr,
       "invalid args `value` for command `app_kv_set`: command app_kv_set missing required key value"},
      {"app_kv_set", obj(R"({"key":"k","value":null})"), R"({"ok":true})", nullptr},
      {"app_kv_remove", obj(R"({"key":"k"})"), R"({"ok":true})", nullptr},
      // An optional top-level key: absent or null is none; the first missing key is named.
      {"library_update_book_metadata", obj(R"({"bookId":"b","title":"T"})"), R"(["b","T",null])", nullptr},
      {"library_update_book_metadata", obj(R"({"bookId":"b","title":"T","author":null})"), R"(["b","T",null])",
       nullptr},
      {"library_update_book_metadata", obj(R"({"bookId":"b","title":"T","author":"A"})"), R"(["b","T","A"])",
       nullptr},
      {"library_update_book_metadata", obj(R"({"bookId":"b"})"), nullptr,
       "invalid args `title` for command `library_update_book_metadata`: command library_update_book_metadata "
       "missing required key title"},
      {"library_update_book_metadata", obj(R"({"author":"A"})"), nullptr,
       "invalid args `bookId` for command `library_update_book_metadata`: command library_update_book_metadata "
       "missing required key bookId"},
      // A record under `args`.
      {"reader_get_book_file_path", obj(R"({"args":{"bookId":"b1","x":1},"bookId":"ignored"})"), R"("b1")", nullptr},
      {"reader_get_book_file_path", obj(R"({"args":["b1"]})"), R"("b1")", nullptr},
      {"reader_get_book_file_path", obj(R"({"bookId":"b1"})"), nullptr,
       "invalid args `args` for command `reader_get_book_file_path`: command reader_get_book_file_path missing "
       "required key args"},
      {"reader_get_book_file_path", obj(R"({"args":[]})"), nullptr,
       "invalid args `args` for command `reader_get_book_file_path`: invalid length 0, expected struct "
       "GetBookFilePathArgs with 1 element"},
      {"reader_get_book_file_path", obj(R"({"args":"b1"})"), nullptr,
       "invalid args `args` for command `reader_get_book_file_path`: invalid type: string \"b1\", expected struct "
       "GetBookFilePathArgs"},
      {"reader_get_book_file_path", bytes_payload(), nullptr,
       "invalid args `args` for command `reader_get_book_file_path`: command reader_get_book_file_path expected a "
       "value for key args but the IPC call used a bytes payload"},
      // greet runs on the caller's thread with the name inserted.
      {"greet", obj(R"({"name":"Ann"})"), R"("Hello, Ann! You've been greeted from C++!")", nullptr},
      {"greet", obj(R"({"name":""})"), R"("Hello, ! You've been greeted from C++!")", nullptr},
      {"greet", obj("{}"), nullptr, "invalid args `name` for command `greet`: command greet missing required key name"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.name, c.payload);
    if (c.ok != nullptr) {
      // Has to be fatal, since the next line dereferences the reply. It also ends the whole table
      // at the first row that lands on the wrong side, while a mere text mismatch lets the rows go
      // on.
      ASSERT_TRUE(r) << c.name << " " << c.payload.value.dump() << ": " << r.error();
      EXPECT_EQ(*r, c.ok) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name << " answered " << *r;
      EXPECT_EQ(r.error(), c.error) << c.name << " " << c.payload.value.dump();
    }
  }
}

// Object keys come back sorted, "a" before "b", while numbers keep their kind: 2.0 does not turn
// into 2, and 1e21 keeps its exponent.
TEST_F(DispatchTest, SettingsRoundTripKeepsStoredForm) {
  ASSERT_TRUE(call("app_kv_set", obj(R"({"key":"tolvan.x","value":{"b":[1,2.0,1e21,-0.5],"a":"\u0001"}})")));
  EXPECT_EQ(*call("app_kv_get", obj(R"({"key":"tolvan.x"})")), R"({"a":"\u0001","b":[1,2.0,1e21,-0.5]})");
  ASSERT_TRUE(call("app_kv_remove", obj(R"({"key":"tolvan.x"})")));
  // A removed key reads the same as one that was never set.
  EXPECT_EQ(*call("app_kv_get", obj(R"({"key":"tolvan.x"})")), "null");
}

TEST_F(DispatchTest, NestingBeyondTheLimitIsRefusedBeforeTheBody) {
  // Counts entries into the body, so a refusal can be shown to come before it and not from it.
  int runs = 0;
  table_.set("library_list_books", commands::Runs::Pool, [&runs](const Payload&, const commands::Context&) -> Reply {
    ++runs;
    return "[]";
  });
  // The innermost pair counts as a level: nested(3) is `[[[]]]`.
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
  };
  // 511 levels inside the payload object: 512 in all, accepted.
  auto ok = commands::payload_from_text("library_list_books", R"({"x":)" + nested(511) + "}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(call("library_list_books", *ok));
  EXPECT_EQ(runs, 1);

  // One level more than above, 512 plus the object, makes 513. The refusal names `deep`, the key
  // that holds the nesting, and not `a`, which comes first.
  auto deep = commands::payload_from_text("library_list_books", R"({"a":1,"deep":)" + nested(512) + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "invalid args `deep` for command `library_list_books`: recursion limit exceeded");
  // An array has no top-level key to blame, so the refusal names `payload` instead.
  auto deep_top = commands::payload_from_text("greet", nested(600));
  ASSERT_FALSE(deep_top);
  EXPECT_EQ(deep_top.error(), "invalid args `payload` for command `greet`: recursion limit exceeded");

  // An already-parsed payload built in memory is checked by the call itself.
  Payload p;
  Json v = Json::array();
  // Each round wraps the previous value in a new array, giving 601 levels without any text being
  // parsed.
  for (int i = 0; i < 600; ++i) v = Json::array({std::move(v)});
  p.value = Json::object({{"a", 1}, {"z", std::move(v)}});
  Reply r = call("library_list_books", p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `z` for command `library_list_books`: recursion limit exceeded");
  // Still the one run from the accepted payload: the call refused before it reached the body.
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchTest, ThrowingBodyIsRefusedWithTaskText) {
  table_.set("library_list_books", commands::Runs::Pool,
             [](const Payload&, const commands::Context&) -> Reply { throw std::runtime_error("bad \"row\""); });
  // An int is no std::exception and has no message to quote, so this refusal ends after
  // "panicked".
  table_.set("library_delete_book", commands::Runs::Pool,
             [](const Payload&, const commands::Context&) -> Reply { throw 42; });
  // The last argument is the task number that appears in the text.
  Reply r = commands::call(table_, "library_list_books", obj("{}"), ctx_, 7);
  ASSERT_FALSE(r);
  // The message is quoted in escaped form: the inner quotes around row come out with backslashes.
  EXPECT_EQ(r.error(), "task 7 panicked with message \"bad \\\"row\\\"\"");
  r = commands::call(table_, "library_delete_book", obj("{}"), ctx_, 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "task 8 panicked");
}

// A known name without a body is told apart from an unknown name, which gets "Command ... not
// found".
TEST_F(DispatchTest, UnimplementedCommandsAnswerNotImplemented) {
  commands::Table empty;
  for (auto name : commands::kCommandNames) {
    Reply r = commands::call(empty, name, obj("{}"), ctx_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not_implemented") << name;
  }
}

TEST(OpenDevtools, AlwaysRefused) {
  // Built once, before the variable is touched, yet the answers follow each change, so the
  // variable is read at call time.
  commands::Table t = program::build_table();
  commands::Context ctx;
  struct Env {
    const char* value;  // nullptr: unset
    const char* error;
  };
  // Blanks around the value are dropped, Unicode ones such as U+3000 and U+00A0 included, and case
  // is ignored. The accepted words must then match whole: "Yes" counts, "y" and "tr ue" do not.
  // Either way the command refuses; only the reason differs.
  const Env cases[] = {
      {nullptr, "devtools_disabled"},       {"1", "devtools_not_compiled"},     {" TRUE ", "devtools_not_compiled"},
      {"\tOn\n", "devtools_not_compiled"},  {"Yes", "devtools_not_compiled"},   {"\u3000true\u00a0", "devtools_not_compiled"},
      {"2", "devtools_disabled"},           {"y", "devtools_disabled"},         {"", "devtools_disabled"},
      {"tr ue", "devtools_disabled"},       {"\xff" "true", "devtools_disabled"},
  };
  for (const auto& c : cases) {
    // An unset variable needs its own branch, since setenv can only store a value, and the empty
    // one is a separate row.
    if (c.value == nullptr) {
      ::unsetenv("ZINTH_DEBUG");
    } else {
      ::setenv("ZINTH_DEBUG", c.value, 1);
    }
    Reply r = commands::call(t, "open_devtools", Payload{}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("ZINTH_DEBUG");
}

}  // namespace
