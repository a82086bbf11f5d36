// Argument records read by the shared reader: object and array forms,
// presence, field types, nesting and the order in which faults are found.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/args.hpp"
#include "core/json_text.hpp"

namespace {

using core::json::Json;
using namespace core::args;

// Reads JSON into sample records and compares the refusal texts, then checks the text that
// core::json writes for numbers and whole replies. Each record's from_json hands a static field
// table to read_record, which takes an object or an array, calls the matching setters and passes
// on an error. A setter pairs a reader such as text or i64 with into, which stores the value or
// returns the reader's error. Records nest by using another record's from_json as the reader.
struct StyleArgs {
  int64_t color_slot = 0;
  std::string kind;
  std::optional<bool> text_color_enabled;
  static core::Result<StyleArgs> from_json(const Json& v) {
    // The order of entries is the order of elements in the array form: `[2,"k",true]` sets
    // color_slot to 2, kind to "k" and text_color_enabled to true. Moving an entry changes what an
    // array means.
    static const Field<StyleArgs> kFields[] = {
        {"colorSlot", Required, [](StyleArgs& r, const Json& j) { return into(r.color_slot, i64(j)); }},
        {"kind", Required, [](StyleArgs& r, const Json& j) { return into(r.kind, text(j)); }},
        {"textColorEnabled", Optional,
         [](StyleArgs& r, const Json& j) { return into(r.text_color_enabled, boolean(j)); }},
    };
    return read_record<StyleArgs>(v, "ReaderAnnotationStyleDto", kFields);
  }
};

// Both fields take any JSON value, null included. Required therefore asks only that the key is
// there: `{"start":null,"end":null}` is read, while `{"start":1}` is refused for the missing
// `end`.
struct RangeArgs {
  Json start, end;
  static core::Result<RangeArgs> from_json(const Json& v) {
    static const Field<RangeArgs> kFields[] = {
        {"start", Required, [](RangeArgs& r, const Json& j) { return into(r.start, any(j)); }},
        {"end", Required, [](RangeArgs& r, const Json& j) { return into(r.end, any(j)); }},
    };
    return read_record<RangeArgs>(v, "ReaderLocatorRangeDto", kFields);
  }
};

struct CreateArgs {
  std::string book_id, type;
  RangeArgs range;
  StyleArgs style;
  // An absent key and an explicit null both leave these empty, so a reader of the record cannot
  // tell the two apart.
  std::optional<std::string> note_text, excerpt, chapter_key;
  static core::Result<CreateArgs> from_json(const Json& v) {
    // The array form has to supply all seven elements, optional ones included, with null for those
    // left out. Four elements are refused with "invalid length 4" even though the four required
    // fields are present.
    static const Field<CreateArgs> kFields[] = {
        {"bookId", Required, [](CreateArgs& r, const Json& j) { return into(r.book_id, text(j)); }},
        {"type", Required, [](CreateArgs& r, const Json& j) { return into(r.type, text(j)); }},
        {"range", Required, [](CreateArgs& r, const Json& j) { return into(r.range, RangeArgs::from_json(j)); }},
        {"style", Required, [](CreateArgs& r, const Json& j) { return into(r.style, StyleArgs::from_json(j)); }},
        {"noteText", Optional, [](CreateArgs& r, const Json& j) { return into(r.note_text, text(j)); }},
        {"excerpt", Optional, [](CreateArgs& r, const Json& j) { return into(r.excerpt, text(j)); }},
        {"chapterKey", Optional, [](CreateArgs& r, const Json& j) { return into(r.chapter_key, text(j)); }},
    };
    // Names the outer record only. A fault inside range or style carries the inner record's name
    // or just the field, with nothing to show where it was nested.
    return read_record<CreateArgs>(v, "CreateAnnotationArgs", kFields);
  }
};

// Its keys sort differently from its table, highlightBgHex8 before slot, which lets the
// fault-order rows tell key order from table order.
struct PaletteArgs {
  int64_t slot = 0;
  std::string bg, underline;
  static core::Result<PaletteArgs> from_json(const Json& v) {
    static const Field<PaletteArgs> kFields[] = {
        {"slot", Required, [](PaletteArgs& r, const Json& j) { return into(r.slot, i64(j)); }},
        {"highlightBgHex8", Required, [](PaletteArgs& r, const Json& j) { return into(r.bg, text(j)); }},
        {"underlineHex6", Required, [](PaletteArgs& r, const Json& j) { return into(r.underline, text(j)); }},
    };
    return read_record<PaletteArgs>(v, "UpsertHighlightPaletteSlotArgs", kFields);
  }
};

struct StageBeginArgs {
  std::string book_id, model;
  // Narrower than the 64-bit slot above, so a whole number can be well formed and still be refused
  // for its range.
  int32_t dim = 0;
  static core::Result<StageBeginArgs> from_json(const Json& v) {
    static const Field<StageBeginArgs> kFields[] = {
        {"bookId", Required, [](StageBeginArgs& r, const Json& j) { return into(r.book_id, text(j)); }},
        {"embeddingModelId", Required, [](StageBeginArgs& r, const Json& j) { return into(r.model, text(j)); }},
        {"dim", Required, [](StageBeginArgs& r, const Json& j) { return into(r.dim, i32(j)); }},
    };
    return read_record<StageBeginArgs>(v, "VectorStageBeginArgs", kFields);
  }
};

struct ChunkArgs {
  std::optional<std::string> chapter_key, chapter_title, cfi;
  std::optional<int64_t> page;
  // The trailing underscore keeps the member from hiding the reader function `text`, which the
  // setters in this class call by its bare name.
  std::string text_;
  static core::Result<ChunkArgs> from_json(const Json& v) {
    static const Field<ChunkArgs> kFields[] = {
        {"chapterKey", Optional, [](ChunkArgs& r, const Json& j) { return into(r.chapter_key, text(j)); }},
        {"chapterTitle", Optional, [](ChunkArgs& r, const Json& j) { return into(r.chapter_title, text(j)); }},
        {"cfi", Optional, [](ChunkArgs& r, const Json& j) { return into(r.cfi, text(j)); }},
        {"page", Optional, [](ChunkArgs& r, const Json& j) { return into(r.page, i64(j)); }},
        {"text", Required, [](ChunkArgs& r, const Json& j) { return into(r.text_, text(j)); }},
    };
    return read_record<ChunkArgs>(v, "SearchChunkInput", kFields);
  }
};

struct QueryArgs {
  std::string book_id;
  // Empty optional means that no vector was given, which differs from a vector with no elements.
  std::optional<std::vector<float>> vector;
  static core::Result<QueryArgs> from_json(const Json& v) {
    static const Field<QueryArgs> kFields[] = {
        {"bookId", Required, [](QueryArgs& r, const Json& j) { return into(r.book_id, text(j)); }},
        {"chunks", Optional,
         [](QueryArgs&, const Json& j) -> core::Status {
           // Reads every element as a ChunkArgs, but only the outcome matters: the chunks are
           // dropped and the record has no field for them. A bad element still refuses the whole
           // record, as `"c"` does in second place.
           auto l = list(j, ChunkArgs::from_json);
           if (!l) return core::fail(l.error());
           return {};
         }},
        {"vector", Optional, [](QueryArgs& r, const Json& j) { return into(r.vector, f32_list(j)); }},
    };
    return read_record<QueryArgs>(v, "SearchQueryBookArgs", kFields);
  }
};

// Turns both outcomes into a string. A successful read gives "(read)", so one table can hold
// refusals and a row that is expected to pass.
template <class R>
std::string error_of(const char* text) {
  auto r = R::from_json(Json::parse(text));
  return r ? std::string("(read)") : r.error();
}

TEST(ArgumentRecords, RefusalTexts) {
  struct Case {
    // Filled while the table is being built, so every read has already happened when the loop
    // starts comparing.
    std::string got;
    const char* want;
  };
  // Object keys are visited sorted, not as written: of three wrong values, highlightBgHex8 is
  // reported before slot and underlineHex6. In arrays a wrong element beats a short length, so
  // `["b",5]` complains about the 5. A number of the right kind but out of range is an "invalid
  // value", as 4294967296 is for i32, whose largest is 2147483647; another kind is an "invalid
  // type", as 2.0 is for i64.
  const Case cases[] = {
      // Record shape.
      {error_of<PaletteArgs>("null"), "invalid type: null, expected struct UpsertHighlightPaletteSlotArgs"},
      {error_of<PaletteArgs>("true"), "invalid type: boolean `true`, expected struct UpsertHighlightPaletteSlotArgs"},
      {error_of<CreateArgs>("{}"), "missing field `bookId`"},
      {error_of<CreateArgs>(R"({"bookId":"b","type":"note"})"), "missing field `range`"},
      {error_of<CreateArgs>(R"(["b","note",[1,2],{"colorSlot":1,"kind":"k"}])"),
       "invalid length 4, expected struct CreateAnnotationArgs with 7 elements"},
      {error_of<StageBeginArgs>(R"(["b","m",1,2])"), "invalid length 4, expected fewer elements in array"},
      {error_of<StageBeginArgs>(R"(["b",5])"), "invalid type: integer `5`, expected a string"},
      {error_of<StageBeginArgs>(R"(["b"])"), "invalid length 1, expected struct VectorStageBeginArgs with 3 elements"},
      // Fault order: the walk goes in key order and wrong values beat missing fields.
      {error_of<PaletteArgs>(R"({"underlineHex6":5,"slot":"1","highlightBgHex8":true})"),
       "invalid type: boolean `true`, expected a string"},
      {error_of<PaletteArgs>(R"({"underlineHex6":5})"), "invalid type: integer `5`, expected a string"},
      {error_of<PaletteArgs>(R"({"slot":1,"BookId":1})"), "missing field `highlightBgHex8`"},
      // Integers.
      {error_of<PaletteArgs>(R"({"slot":2.0,"highlightBgHex8":"a","underlineHex6":"b"})"),
       "invalid type: floating point `2.0`, expected i64"},
      {error_of<PaletteArgs>(R"({"slot":9223372036854775808,"highlightBgHex8":"a","underlineHex6":"b"})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {error_of<PaletteArgs>(R"({"slot":"1","highlightBgHex8":"a","underlineHex6":"b"})"),
       "invalid type: string \"1\", expected i64"},
      {error_of<PaletteArgs>(R"({"slot":1e21,"highlightBgHex8":"a","underlineHex6":"b"})"),
       "invalid type: floating point `1e21`, expected i64"},
      {error_of<StageBeginArgs>(R"({"bookId":"b","embeddingModelId":"m","dim":4294967296})"),
       "invalid value: integer `4294967296`, expected i32"},
      {error_of<StageBeginArgs>(R"({"bookId":"b","embeddingModelId":"m","dim":-2147483649})"),
       "invalid value: integer `-2147483649`, expected i32"},
      {error_of<StageBeginArgs>(R"({"bookId":"b","embeddingModelId":"m","dim":true})"),
       "invalid type: boolean `true`, expected i32"},
      // Nested records carry no path.
      {error_of<CreateArgs>(R"({"bookId":"b","type":"t","range":{"start":1},"style":{"colorSlot":1,"kind":"k"}})"),
       "missing field `end`"},
      {error_of<CreateArgs>(R"({"bookId":"b","type":"t","range":[1,2],"style":"s"})"),
       "invalid type: string \"s\", expected struct ReaderAnnotationStyleDto"},
      {error_of<CreateArgs>(R"({"bookId":"b","type":"t","range":[1,2],"style":{"colorSlot":"1","kind":"k"}})"),
       "invalid type: string \"1\", expected i64"},
      // Lists.
      {error_of<QueryArgs>(R"({"bookId":"b","vector":{}})"), "invalid type: map, expected a sequence"},
      {error_of<QueryArgs>(R"({"bookId":"b","vector":[1,"1"]})"), "invalid type: string \"1\", expected f32"},
      {error_of<QueryArgs>(R"({"bookId":"b","chunks":[{"text":"a"},"c"]})"),
       "invalid type: string \"c\", expected struct SearchChunkInput"},
      {error_of<QueryArgs>(R"({"bookId":"b","chunks":[{"text":"a"},{"page":1}]})"), "missing field `text`"},
      {error_of<QueryArgs>(R"({"bookId":"b","chunks":[{"text":"a","page":1.5}]})"),
       "invalid type: floating point `1.5`, expected i64"},
      // Debug form of strings in found values.
      {error_of<QueryArgs>(R"({"bookId":"a\"b\\c\n\r\t\u0000\u0001\u007f\u0085é中"})"), "(read)"},
      {error_of<StageBeginArgs>(R"({"bookId":"b","embeddingModelId":"m","dim":"a\"b\\c\n\r\t\u0000\u0001\u007f\u0085é中"})"),
       "invalid type: string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{7f}\\u{85}é中\", expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ArgumentRecords, AcceptedForms) {
  // Covers what the reader lets through: an empty string for a required field, an unknown key `x`,
  // null for an optional one, and style keys in another order than the table. The range comes as
  // an array inside an object.
  auto a = CreateArgs::from_json(Json::parse(
      R"({"bookId":"","type":"note","range":["a",{"x":1}],"style":{"kind":"k","colorSlot":-1},"noteText":null,"x":[]})"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->book_id, "");
  // Kept as the JSON value itself, so a string and an object can stand side by side in one range.
  EXPECT_EQ(a->range.start, Json("a"));
  EXPECT_EQ(a->range.end, Json::parse(R"({"x":1})"));
  EXPECT_EQ(a->style.color_slot, -1);
  EXPECT_FALSE(a->style.text_color_enabled.has_value());
  EXPECT_FALSE(a->note_text || a->excerpt || a->chapter_key);

  // The other way round from above: an array outside, with range as an object and style as an
  // array. The nulls hold the places of noteText and chapterKey so that "ex" lands in excerpt.
  auto arr = CreateArgs::from_json(
      Json::parse(R"(["b","t",{"start":null,"end":null},[2,"k",true],null,"ex",null])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_TRUE(arr->range.start.is_null());
  EXPECT_EQ(arr->style.text_color_enabled, true);
  EXPECT_EQ(arr->excerpt, "ex");

  // Integers and fractions mix freely. 1e39 is beyond the largest float, about 3.4e38, and becomes
  // infinity instead of a refusal.
  auto q = QueryArgs::from_json(Json::parse(R"({"bookId":"b","vector":[1,2.5,-3,1e39,-1e39,18446744073709551615]})"));
  ASSERT_TRUE(q) << q.error();
  // Fatal, so the indexing below stays within the six elements.
  ASSERT_EQ(q->vector->size(), 6u);
  EXPECT_EQ((*q->vector)[0], 1.0f);
  EXPECT_EQ((*q->vector)[1], 2.5f);
  EXPECT_EQ((*q->vector)[2], -3.0f);
  EXPECT_EQ((*q->vector)[3], std::numeric_limits<float>::infinity());
  EXPECT_EQ((*q->vector)[4], -std::numeric_limits<float>::infinity());
  // A float cannot hold 2^64 - 1 and rounds it to 2^64; the literal on the right rounds the same
  // way, so the two are equal.
  EXPECT_EQ((*q->vector)[5], 18446744073709551615.0f);

  // The lowest value that fits. One less, -2147483649, is among the refusals above.
  auto dim = StageBeginArgs::from_json(Json::parse(R"({"bookId":"b","embeddingModelId":"m","dim":-2147483648})"));
  ASSERT_TRUE(dim);
  EXPECT_EQ(dim->dim, std::numeric_limits<int32_t>::min());
  // The same edge for 64 bits, read through the array form.
  auto slot = PaletteArgs::from_json(Json::parse(R"([-9223372036854775808,"a","b"])"));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->slot, std::numeric_limits<int64_t>::min());
}

TEST(ReplyText, NumberFormats) {
  struct F64 {
    double v;
    const char* text;
  };
  // Whole numbers keep a ".0", so 100.0 does not become 100. Plain digits serve from 0.00001 up to
  // below 1e16: 1e15 is written out, while 1e16 and 0.000001 take an exponent. Minus zero keeps
  // its sign, and NaN and the infinities become null, since JSON has no form for them.
  const F64 f64s[] = {
      {0.0, "0.0"},   {-0.0, "-0.0"},      {100.0, "100.0"},   {2.0, "2.0"},         {1.5, "1.5"},
      {0.001, "0.001"}, {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},  {1e21, "1e21"},       {1e16, "1e16"},
      {1.5e16, "1.5e16"}, {1e15, "1000000000000000.0"}, {1.5e-7, "1.5e-7"}, {-1234.5, "-1234.5"},
      {0.1 + 0.2, "0.30000000000000004"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"}, {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : f64s) EXPECT_EQ(core::json::format_f64(c.v), c.text) << c.v;
  struct F32 {
    float v;
    const char* text;
  };
  // Floats have their own limit at the top: 1e12 is written out, but 1e13 already takes an
  // exponent. Digits are the shortest that identify the float, so 0.1f gives "0.1"; widened to
  // double first, it would show the digits of 0.10000000149011612.
  const F32 f32s[] = {
      {0.1f, "0.1"},     {1.0f, "1.0"},          {0.8765432f, "0.8765432"}, {1e13f, "1e13"},
      {1e12f, "1000000000000.0"}, {1.0e-5f, "0.00001"}, {1.0e-6f, "1e-6"}, {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"},
  };
  for (const auto& c : f32s) EXPECT_EQ(core::json::format_f32(c.v), c.text) << c.v;
}

TEST(ReplyText, RecordsAndValues) {
  core::json::Writer w;
  // Keys written one by one stay in call order, while those inside value() come out sorted by
  // byte, "B" before "a" before "z". A missing number still writes its key with null. Control
  // characters below 0x20 are escaped, but 0x7f and é pass through unchanged. The last integer is
  // the largest unsigned 64-bit one, too big for i64.
  w.begin_object()
      .key("id").str("a\"\\\b\f\n\r\t\x01\x1f\x7f é")
      .key("progress").f64(100.0)
      .key("score").f32(0.5f)
      .key("missing").opt_i64(std::nullopt)
      .key("nan").f64(std::nan(""))
      .key("value").value(Json::parse(R"({"z":1,"B":[1e21,2.0,-3],"a":{"y":null,"x":true}})"))
      .key("list").begin_array().i64(-1).u64(18446744073709551615ull).begin_object().end_object().end_array()
      .end_object();
  // The calls never mention commas, so the separators in this text, including those around the
  // empty object in the list, are the writer's own work.
  EXPECT_EQ(w.text(),
            "{\"id\":\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\",\"progress\":100.0,\"score\":0.5,"
            "\"missing\":null,\"nan\":null,\"value\":{\"B\":[1e21,2.0,-3],\"a\":{\"x\":true,\"y\":null},\"z\":1},"
            "\"list\":[-1,18446744073709551615,{}]}");
}

}  // namespace
