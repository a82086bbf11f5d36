/*
 * Runs the annotation and highlight palette commands by name against a DataDir and checks the JSON
 * they reply with. Direct SQL on the same database shows the stored form of a value, sets update
 * times by hand or damages a row. Comparing parsed replies ignores member order, so the test that
 * cares about order reads the raw reply text instead. Each test opens its own DataDir and creates
 * the annotations it needs before it lists or changes them.
 */
#include <gtest/gtest.h>

#include "library/support.hpp"

using testlib::Json;

namespace {

// The members of `extra` replace whole top-level members of the request, because `update` does not
// merge nested objects. A caller that passes a `style` must therefore give all of it. The range
// start names `b` before `a` on purpose, so that tests can see the keys come back sorted.
Json create(testlib::DataDir& d, const std::string& book, Json extra = Json::object()) {
  Json args = {{"bookId", book},
               {"type", "highlight"},
               {"range", {{"start", {{"b", 1}, {"a", 2}}}, {"end", "e"}}},
               {"style", {{"colorSlot", 2}, {"kind", "underline"}}}};
  args.update(extra);
  return d.call("reader_create_annotation", {{"args", args}});
}

}  // namespace

TEST(Annotations, CreateListAndOrder) {
  testlib::DataDir d;
  Json a = create(d, "b1");
  EXPECT_EQ(a["noteText"], nullptr);
  EXPECT_EQ(a["excerpt"], nullptr);
  EXPECT_EQ(a["chapterKey"], nullptr);
  EXPECT_EQ(a["deletedAt"], nullptr);
  // The request left out `textColorEnabled`; the reply fills it in as false.
  EXPECT_EQ(a["style"], Json({{"colorSlot", 2}, {"kind", "underline"}, {"textColorEnabled", false}}));
  EXPECT_EQ(a["range"]["start"], Json({{"a", 2}, {"b", 1}}));
  EXPECT_EQ(a["createdAt"], a["updatedAt"]);
  EXPECT_EQ(a["id"].get<std::string>().size(), 36u);

  Json b = create(d, "b1", {{"noteText", "n"}, {"style", {{"colorSlot", 1}, {"kind", "k"}, {"textColorEnabled", true}}}});
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_EQ(b["style"]["textColorEnabled"], true);

  auto c = d.db();
  // The range is stored as compact text with sorted keys, and the flag as the integer 1, not a
  // JSON true.
  EXPECT_EQ(testlib::query_row(c, "SELECT range_start_json, text_color_enabled FROM annotations WHERE note_text = 'n'"),
            Json::parse(R"(["{\"a\":2,\"b\":1}", 1])"));
  // Force distinct update times, then move the older one to the top by changing its note.
  ASSERT_TRUE(c.exec("UPDATE annotations SET updated_at = 1 WHERE note_text IS NULL").has_value());
  ASSERT_TRUE(c.exec("UPDATE annotations SET updated_at = 2 WHERE note_text = 'n'").has_value());
  auto list = d.call("reader_list_annotations", {{"args", {{"bookId", "b1"}}}});
  ASSERT_EQ(list.size(), 2u);
  // The list runs from the newest update to the oldest: `b` has time 2 and `a` has 1.
  EXPECT_EQ(list[0]["id"], b["id"]);
  // An empty note stays an empty string and does not turn into null. The change also stamps the
  // current time, far above 2, which puts `a` first in the next list.
  Json changed = d.call("reader_update_note_text", {{"args", {{"annotationId", a["id"]}, {"noteText", ""}}}});
  EXPECT_EQ(changed["noteText"], "");
  list = d.call("reader_list_annotations", {{"args", {{"bookId", "b1"}}}});
  EXPECT_EQ(list[0]["id"], a["id"]);
  EXPECT_EQ(d.call("reader_list_annotations", {{"args", {{"bookId", "none"}}}}), Json::array());
}

TEST(Annotations, SoftDeleteAndChangesOfDeleted) {
  testlib::DataDir d;
  Json a = create(d, "b1");
  EXPECT_EQ(d.call("reader_soft_delete_annotation", {{"args", {{"annotationId", a["id"]}}}}), Json({{"ok", true}}));
  // Deleting an unknown id succeeds, unlike changing the note of one, which fails further down.
  EXPECT_EQ(d.call("reader_soft_delete_annotation", {{"args", {{"annotationId", "nope"}}}}), Json({{"ok", true}}));
  EXPECT_EQ(d.call("reader_list_annotations", {{"args", {{"bookId", "b1"}}}}), Json::array());
  auto all = d.call("reader_list_annotations", {{"args", {{"bookId", "b1"}, {"includeDeleted", true}}}});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0]["deletedAt"].is_number_integer());

  // A deleted annotation can still be restyled, and that does not bring it back. The new style
  // replaces the old one as a whole.
  Json styled = d.call("reader_update_annotation_style",
                       {{"args", {{"annotationId", a["id"]}, {"style", {{"colorSlot", 5}, {"kind", "bg"}}}}}});
  EXPECT_EQ(styled["style"], Json({{"colorSlot", 5}, {"kind", "bg"}, {"textColorEnabled", false}}));
  EXPECT_TRUE(styled["deletedAt"].is_number_integer());

  EXPECT_EQ(d.call_error("reader_update_note_text", {{"args", {{"annotationId", "nope"}, {"noteText", "x"}}}}),
            "annotation not found");
  // The id does not exist here either, yet the error is about the null: arguments are decoded
  // before the annotation is looked up.
  EXPECT_EQ(d.call_error("reader_update_note_text", {{"args", {{"annotationId", "x"}, {"noteText", nullptr}}}}),
            "invalid args `args` for command `reader_update_note_text`: invalid type: null, expected a string");
}

TEST(Annotations, DamagedRangeFailsTheList) {
  testlib::DataDir d;
  create(d, "b1");
  auto c = d.db();
  // The text starts with a complete JSON object, so a parser that stopped after the first value
  // would accept it. The trailing `x` has to make the whole list fail, not drop the row silently.
  ASSERT_TRUE(c.exec("UPDATE annotations SET range_end_json = '{\"a\":1} x'").has_value());
  EXPECT_FALSE(d.call_error("reader_list_annotations", {{"args", {{"bookId", "b1"}}}}).empty());
}

TEST(Annotations, ReplyMemberOrder) {
  testlib::DataDir d;
  Json a = create(d, "b1", {{"excerpt", "ex"}, {"chapterKey", "ch1"}});
  // Arguments may also come as an array in field order; the null second value is accepted.
  std::string text = d.call_text("reader_list_annotations", {{"args", {"b1", nullptr}}});
  const std::string expected_prefix = "[{\"id\":\"" + a["id"].get<std::string>() +
                                      R"(","bookId":"b1","type":"highlight","range":{"start":{"a":2,"b":1},"end":"e"},)"
                                      R"("style":{"colorSlot":2,"kind":"underline","textColorEnabled":false},)"
                                      R"("noteText":null,"excerpt":"ex","chapterKey":"ch1","createdAt":)";
  // The two timestamps vary from run to run, so the text before and after them is checked
  // separately.
  EXPECT_TRUE(text.starts_with(expected_prefix)) << text;
  EXPECT_TRUE(text.ends_with(",\"deletedAt\":null}]")) << text;
}

TEST(Palette, DefaultsAndUpserts) {
  testlib::DataDir d;
  auto p = d.call("reader_get_highlight_palette");
  ASSERT_EQ(p.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p[i]["slot"], i + 1);
    EXPECT_EQ(p[i]["updatedAt"], p[0]["updatedAt"]);
  }
  EXPECT_EQ(p[0]["highlightBgHex8"], "#FFE5A466");
  EXPECT_EQ(p[0]["underlineHex6"], "#FFE5A4");

  auto upsert = [&](int64_t slot, const char* bg, const char* ul) {
    return d.call("reader_upsert_highlight_palette_slot",
                  {{"args", {{"slot", slot}, {"highlightBgHex8", bg}, {"underlineHex6", ul}}}});
  };
  // The colour strings are stored as given: `red` is accepted where the defaults use hex.
  EXPECT_EQ(upsert(3, "#00000000", "red"), Json({{"ok", true}}));
  // Slots outside the default 1 to 6 add rows, so 6 becomes 8. Sorting by slot puts -1 at index 0,
  // which moves slot 3 from index 2 to index 3.
  upsert(9, "a", "b");
  upsert(-1, "c", "d");
  p = d.call("reader_get_highlight_palette");
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p[0]["slot"], -1);
  EXPECT_EQ(p[3]["highlightBgHex8"], "#00000000");
  EXPECT_EQ(p[3]["underlineHex6"], "red");
  EXPECT_EQ(p[7]["slot"], 9);
  // A whole number written as 2.0 is still a floating point value and is refused.
  EXPECT_EQ(d.call_error("reader_upsert_highlight_palette_slot",
                         {{"args", {{"slot", 2.0}, {"highlightBgHex8", "a"}, {"underlineHex6", "b"}}}}),
            "invalid args `args` for command `reader_upsert_highlight_palette_slot`: invalid type: floating point "
            "`2.0`, expected i64");
}
