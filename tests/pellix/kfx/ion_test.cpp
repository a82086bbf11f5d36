// The Ion binary reader and the KFX symbol table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ion_writer.hpp"
#include "kfx/ion.hpp"
#include "kfx/symbols.hpp"

namespace {

using namespace pellix_test::kfx;
using pellix::ErrorKind;
using pellix::kfx::ion::parse_stream;

// Puts the four-byte version marker in front, so that a case lists only the bytes of its value. An
// empty body leaves the marker alone, which is still valid input.
Bytes stream(std::initializer_list<std::uint8_t> body) {
  Bytes b{0xE0, 0x01, 0x00, 0xEA};
  b.insert(b.end(), body);
  return b;
}

TEST(KfxIon, ScalarsDecodeAsTheByteExamplesSay) {
  struct Case {
    Bytes bytes;
    Kind kind;
    // Compared only when the kind is Int.
    std::int64_t integer;
  };
  // The high half of the first byte is the type and the low half the length, so 0x21 0x7F is a
  // positive integer of one byte, 127. Type 3 holds the magnitude of a negative one: 0x38 with
  // 0x80 and seven zero bytes is 2^63, which negated is exactly the smallest 64-bit value. A low
  // half of 15 marks a null of that type.
  const Case cases[] = {
      {stream({0x21, 0x7F}), Kind::Int, 127},
      {stream({0x31, 0x01}), Kind::Int, -1},
      {stream({0x30}), Kind::Int, 0},
      {stream({0x20}), Kind::Int, 0},
      {stream({0x38, 0x80, 0, 0, 0, 0, 0, 0, 0}), Kind::Int, std::numeric_limits<std::int64_t>::min()},
      {stream({0x11}), Kind::Bool, 0},
      {stream({0x71, 0x0A}), Kind::Symbol, 0},
      {stream({}), Kind::Null, 0},
      {stream({0x0F}), Kind::Null, 0},
      {stream({0x2F}), Kind::Null, 0},
      {stream({0xF0}), Kind::Null, 0},
      {stream({0xFF}), Kind::Null, 0},
      {stream({0x52, 0xC1, 0x01}), Kind::Null, 0},  // a decimal is skipped
  };
  for (const auto& c : cases) {
    auto v = parse_stream(c.bytes);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->kind, c.kind);
    if (c.kind == Kind::Int) {
      EXPECT_EQ(v->integer, c.integer);
    }
  }
  // A four-byte float is widened to the tree's double: 0x3F800000 is 1.0 in single precision.
  auto f = parse_stream(stream({0x44, 0x3F, 0x80, 0x00, 0x00}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Kind::Float);
  EXPECT_EQ(f->number, 1.0);
  auto s = parse_stream(stream({0x83, 'a', 'b', 'c'}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bytes, "abc");
  auto bad = parse_stream(stream({0x82, 0xFF, 0xFE}));
  ASSERT_TRUE(bad);
  // Text that is not valid UTF-8 does not fail the read. Each of the two bad bytes becomes the
  // replacement character, EF BF BD.
  EXPECT_EQ(bad->bytes, "\xEF\xBF\xBD\xEF\xBF\xBD");
  auto sym = parse_stream(stream({0x71, 0x0A}));
  // The table above compares only the kind of a symbol, so its id is checked here.
  EXPECT_EQ(sym->symbol, 10u);
}

TEST(KfxIon, ContainersDecode) {
  // 0xD3 opens a struct with a body of three bytes: 0x84 is field id 4, its high bit marking the
  // last byte of the number, and 0x21 0x01 is the integer 1.
  auto st = parse_stream(stream({0xD3, 0x84, 0x21, 0x01}));
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->is_struct());
  ASSERT_NE(st->field(4), nullptr);
  EXPECT_EQ(st->field(4)->integer, 1);
  // 0xE6 wraps six bytes: 0x81 says the annotation ids take one byte, 0x83 is id 3, and the rest
  // is a struct whose field 4 is the string "a".
  auto ann = parse_stream(stream({0xE6, 0x81, 0x83, 0xD3, 0x84, 0x81, 0x61}));
  ASSERT_TRUE(ann);
  ASSERT_EQ(ann->kind, Kind::Annotated);
  EXPECT_EQ(ann->ids, std::vector<std::uint64_t>{3});
  EXPECT_EQ(ann->unwrapped().field(4)->bytes, "a");
  // The first field with an id wins.
  auto dup = parse_stream(ion_stream(structure({{5, integer(1)}, {5, integer(2)}})));
  EXPECT_EQ(dup->field(5)->integer, 1);
  // A written tree reads back as it was meant.
  IonValue tree = list({string("天地"), structure({{10, list({integer(-300), floating(2.5), null_value()})}}),
                        annotated({3, 4}, symbol(900)), blob("\x01\x02"), boolean(false)});
  auto back = parse_stream(ion_stream(tree));
  ASSERT_TRUE(back);
  // Asserted before the indexed checks, which would otherwise read past the end of a shorter list.
  ASSERT_EQ(back->children.size(), 5u);
  EXPECT_EQ(back->children[0].bytes, "天地");
  EXPECT_EQ(back->children[1].field(10)->children[0].integer, -300);
  EXPECT_EQ(back->children[1].field(10)->children[1].number, 2.5);
  EXPECT_EQ(back->children[2].ids, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(back->children[2].children[0].symbol, 900u);
  EXPECT_EQ(back->children[3].bytes, "\x01\x02");
  EXPECT_EQ(back->children[4].kind, Kind::Bool);
}

TEST(KfxIon, FailuresCarryTheirMessages) {
  struct Case {
    Bytes bytes;
    const char* message;
    ErrorKind kind;
  };
  // A magnitude of 2^63 is one too large for a positive value, and 2^63 + 1 is one too large for a
  // negative one. In the 0xB2 case the list claims two bytes, but its child 0x85 needs six with
  // its descriptor. That must fail even though the input holds them all, because a child is
  // bounded by its parent and not by the end of the data.
  const Case cases[] = {
      {stream({0x28, 0x80, 0, 0, 0, 0, 0, 0, 0}), "positive integer too large for i64", ErrorKind::InvalidData},
      {stream({0x38, 0x80, 0, 0, 0, 0, 0, 0, 1}), "negative integer too large for i64", ErrorKind::InvalidData},
      {stream({0x29, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "integer too large (> 8 bytes)", ErrorKind::InvalidData},
      {stream({0x43, 1, 2, 3}), "invalid float length", ErrorKind::InvalidData},
      {Bytes{0xE0, 0x01, 0x00}, "not Ion data (missing BVM)", ErrorKind::InvalidData},
      {Bytes{0xE0, 0x01, 0x00, 0xEB, 0x20}, "not Ion data (missing BVM)", ErrorKind::InvalidData},
      {stream({0x58, 1, 2, 3}), "unexpected end of data", ErrorKind::UnexpectedEof},
      {stream({0x2E, 0x85}), "unexpected end of data", ErrorKind::UnexpectedEof},
      {stream({0xD2, 0x84}), "unexpected end of data", ErrorKind::UnexpectedEof},  // a field id without its value
      // A child whose length runs past its parent's end, though the input holds it.
      {stream({0xB2, 0x85, 'a', 'b', 'c', 'd', 'e'}), "unexpected end of data", ErrorKind::UnexpectedEof},
      {stream({0xBE, 0x8A, 0x20}), "unexpected end of data", ErrorKind::UnexpectedEof},
      {stream({0xE4, 0x85, 0x81, 0x20, 0x20}), "unexpected end of data", ErrorKind::UnexpectedEof},
  };
  for (const auto& c : cases) {
    auto v = parse_stream(c.bytes);
    ASSERT_FALSE(v) << c.message;
    EXPECT_EQ(v.error().message, c.message);
    EXPECT_EQ(v.error().kind, c.kind) << c.message;
    // Checking without building the tree fails alike.
    auto checked = pellix::kfx::ion::check_stream(c.bytes);
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().message, c.message);
  }
}

TEST(KfxIon, SpansFindFieldsWithoutBuildingTheTree) {
  namespace ion = pellix::kfx::ion;
  const auto bytes = ion_stream(structure({{4, string("name")},
                                          {146, list({string("one"), annotated({7}, string("two")), integer(3)})},
                                          {4, string("later")},
                                          {9, annotated({1, 2}, structure({{155, integer(17)}}))}}));
  auto top = ion::check_stream(bytes);
  ASSERT_TRUE(top) << top.error().message;
  // Spans report the raw type code from the descriptor: 13 is a struct.
  EXPECT_EQ(top->type, 13u);
  auto name = ion::span_field(*top, 4);  // the first of two
  ASSERT_TRUE(name);
  EXPECT_EQ(ion::decode(*name)->bytes, "name");
  EXPECT_FALSE(ion::span_field(*top, 5));
  auto items = ion::span_field(*top, 146);
  ASSERT_TRUE(items);
  ion::IonReader r(items->body);
  std::vector<unsigned> types;
  while (r.position() < r.size()) types.push_back(r.read_span()->type);
  // Reading a span moves past the whole value, nested content included, so the loop sees just the
  // three items: a string, an annotation wrapper and an integer. The annotated string shows as 14,
  // not 8, because the wrapper is not removed here.
  EXPECT_EQ(types, (std::vector<unsigned>{8, 14, 2}));
  auto inner = ion::span_unwrapped(*ion::span_field(*top, 9));
  // Unwrapping steps over both annotations and gives the struct inside.
  EXPECT_EQ(inner.type, 13u);
  EXPECT_EQ(ion::decode(*ion::span_field(inner, 155))->integer, 17);
  EXPECT_FALSE(ion::span_field(*items, 4)) << "a list has no fields";
}

TEST(KfxIon, NestingIsBounded) {
  // 100,000 nested lists: refused as invalid data.
  Bytes nested{0xE0, 0x01, 0x00, 0xEA};
  auto lists = nested_lists(100000);
  nested.insert(nested.end(), lists.begin(), lists.end());
  auto v = parse_stream(nested);
  ASSERT_FALSE(v);
  // The check without a tree has to stop at the same bound, since it too meets the nested
  // containers.
  EXPECT_FALSE(pellix::kfx::ion::check_stream(nested));
  EXPECT_EQ(v.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(v.error().message, "Ion data nested too deeply");
  // Up to the bound, nesting reads.
  Bytes s{0xE0, 0x01, 0x00, 0xEA};
  // Exactly the bound is still accepted, so the limit is inclusive.
  auto ok = nested_lists(pellix::kfx::ion::kMaxDepth);
  s.insert(s.end(), ok.begin(), ok.end());
  EXPECT_TRUE(parse_stream(s));
}

TEST(KfxSymbols, SharedAndLocalIds) {
  using namespace pellix::kfx::symbols;
  const std::pair<std::uint64_t, const char*> ids[] = {
      {0, "kProperty_Invalid"}, {1, "$ion"}, {9, "$ion_shared_symbol_table"}, {10, "language"}, {16, "font_size"},
      {145, "content"}, {259, "storyline"}, {413, "bcIndexTabOffset"}, {417, "bcRawMedia"}, {490, "book_metadata"},
      {538, "document_data"}, {584, "alt_text"}, {790, "yj.semantics.heading_level"}, {851, "vertex_list"}};
  for (const auto& [id, text] : ids) {
    EXPECT_EQ(shared_text(id), text) << id;
    // Each entry is looked up in both directions, so a shifted table or a name that maps to
    // another id would show.
    EXPECT_EQ(shared_id(text), id) << text;
  }
  // A blob with a string, a null and a second string.
  auto blob = ion_stream(annotated({3}, structure({{7, list({string("first"), null_value(), string("second")})}})));
  auto local = read_local_symbols(blob);
  // The null takes no id. Local ids start at 852, right after the last shared one, 851, so
  // "second" is 853 and 854 names nothing.
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(text_of(symbol(852), local), "first");
  EXPECT_EQ(text_of(symbol(853), local), "second");
  EXPECT_FALSE(text_of(symbol(854), local));
  // Text is not looked for behind an annotation, although a plain string, as below, is its own
  // text.
  EXPECT_FALSE(text_of(annotated({3}, string("x")), local));
  EXPECT_EQ(text_of(string("plain"), local), "plain");
  // Bytes that are not Ion, and below a value of the wrong shape, give an empty table instead of
  // an error.
  EXPECT_TRUE(read_local_symbols(Bytes{1, 2, 3}).empty());
  EXPECT_TRUE(read_local_symbols(ion_stream(list({string("x")}))).empty());
}

}  // namespace
