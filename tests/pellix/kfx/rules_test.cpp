// The KFX link transforms, content roles and style schema.
#include <gtest/gtest.h>

#include "ion_writer.hpp"
#include "kfx/roles.hpp"
#include "kfx/style_schema.hpp"
#include "kfx/transforms.hpp"

namespace {

using namespace pellix_test::kfx;
namespace tf = pellix::kfx::transforms;
namespace ss = pellix::kfx::style_schema;
using pellix::ir::Role;

// Flattens a parsed link to one string, so a table can compare kind and content together. The last
// std::get throws if the value is none of the four kinds, which fails the test.
std::string describe(const tf::TransformValue& v) {
  if (auto* r = std::get_if<tf::Raw>(&v)) return "raw " + r->text;
  if (auto* e = std::get_if<tf::External>(&v)) return "external " + e->text;
  if (auto* a = std::get_if<tf::Anchor>(&v)) return "anchor " + a->text;
  auto p = std::get<tf::Position>(v);
  return "position " + std::to_string(p.fid) + " " + std::to_string(p.off);
}

TEST(KfxTransforms, LinkGrammar) {
  // Maps an anchor name to its external address. The context keeps a pointer to this map, so the
  // map must outlive it.
  const std::unordered_map<std::string, std::string> anchors{{"note1", "https://example.org/n"}};
  const tf::TransformContext with{&anchors}, without{};
  const std::pair<const char*, const char*> cases[] = {
      {"kindle:pos:fid:0001:off:0000000A", "position 1 10"},
      {"kindle:pos:fid:V:off:ff", "position 31 255"},
      {"kindle:pos:fid:v:off:+FF:extra", "position 31 255"},
      {"kindle:pos:fid:00AZ:off:0", "anchor kindle:pos:fid:00AZ:off:0"},
      {"kindle:pos:fid:0001:off:", "anchor kindle:pos:fid:0001:off:"},
      {"kindle:pos:fid::off:1A", "position 0 26"},
      {"kindle:pos:fid:3VVVVVV:off:0", "position 4294967295 0"},
      {"kindle:pos:fid:4000000:off:0", "anchor kindle:pos:fid:4000000:off:0"},
      {"kindle:pos:fid:1:off:100000000", "anchor kindle:pos:fid:1:off:100000000"},
      {"mailto:a@b.c", "external mailto:a@b.c"},
      {"tel:123", "external tel:123"},
      {"https://x.y/", "external https://x.y/"},
      {"HTTP://x.y/", "anchor HTTP://x.y/"},
      {"note1", "external https://example.org/n"},
      {"note2", "anchor note2"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(describe(tf::parse(tf::Transform::KfxLink, in, with)), want) << in;
  EXPECT_EQ(describe(tf::parse(tf::Transform::KfxLink, "note1", without)), "anchor note1");
  // Only the link transform reads the grammar; the others hand back even a well-formed position
  // link untouched.
  for (auto t : {tf::Transform::Identity, tf::Transform::Resource})
    EXPECT_EQ(describe(tf::parse(t, "kindle:pos:fid:1:off:1", with)), "raw kindle:pos:fid:1:off:1");
  EXPECT_EQ(tf::name_of(tf::Transform::Resource), "ResourceTransform");
}

TEST(KfxRoles, ContentItems) {
  using pellix::kfx::storyline::item_role;
  // The first local name has id 852, so field 852 in the cases means this name with marked and
  // nothing with none.
  const pellix::kfx::symbols::LocalSymbols none, marked{"yj.semantics.type"};
  struct Case {
    IonValue item;
    const pellix::kfx::symbols::LocalSymbols* local;
    Role role;
    int level;
  };
  // A heading level makes a paragraph a heading and is held to 1 to 6, so 9 gives 6 and 0 gives 1;
  // a level given as a string is ignored. The semantic field turns text into a block quote only
  // when the local table names it, and its value "aside" changes nothing.
  const Case cases[] = {
      {structure({}), &none, Role::Container, 0},
      {structure({{159, symbol(269)}}), &none, Role::Paragraph, 0},
      {structure({{159, symbol(269)}, {790, integer(2)}}), &none, Role::Heading, 2},
      {structure({{159, symbol(269)}, {790, integer(9)}}), &none, Role::Heading, 6},
      {structure({{159, symbol(269)}, {790, integer(0)}}), &none, Role::Heading, 1},
      {structure({{159, symbol(269)}, {790, string("2")}}), &none, Role::Paragraph, 0},
      {structure({{159, symbol(276)}, {100, symbol(343)}}), &none, Role::OrderedList, 0},
      {structure({{159, symbol(276)}, {100, symbol(340)}}), &none, Role::UnorderedList, 0},
      {structure({{159, symbol(276)}}), &none, Role::UnorderedList, 0},
      {structure({{159, symbol(280)}}), &none, Role::Aside, 0},
      {structure({{159, symbol(282)}}), &none, Role::Container, 0},
      {structure({{159, symbol(596)}}), &none, Role::Rule, 0},
      {structure({{159, symbol(271)}}), &none, Role::Image, 0},
      {structure({{159, symbol(269)}, {852, string("block_quote")}}), &marked, Role::BlockQuote, 0},
      {structure({{159, symbol(269)}, {852, string("aside")}}), &marked, Role::Paragraph, 0},
      {structure({{159, symbol(269)}, {852, string("block_quote")}}), &none, Role::Paragraph, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = item_role(cases[i].item, *cases[i].local);
    EXPECT_EQ(r.role, cases[i].role) << i;
    EXPECT_EQ(r.level, cases[i].level) << i;
  }
  // Field 179 is what makes the event a link and yields rules for reading its target. Without it
  // the role is Inline and the pointer is null, so callers must check before using it.
  auto [link, rules] = pellix::kfx::storyline::style_event_role(structure({{143, integer(0)}, {179, symbol(900)}}));
  EXPECT_EQ(link.role, Role::Link);
  ASSERT_NE(rules, nullptr);
  auto [plain, none_rules] = pellix::kfx::storyline::style_event_role(structure({{143, integer(0)}, {144, integer(1)}}));
  EXPECT_EQ(plain.role, Role::Inline);
  EXPECT_EQ(none_rules, nullptr);
  EXPECT_EQ(pellix::kfx::storyline::type_attributes(271).size(), 2u);
  EXPECT_TRUE(pellix::kfx::storyline::type_attributes(269).empty());
  EXPECT_EQ(pellix::kfx::storyline::landmark_kind(symbol(233)), pellix::LandmarkKind::Cover);
  EXPECT_FALSE(pellix::kfx::storyline::landmark_kind(string("cover_page")));
}

// A length as the books store it: a floating-point number with a unit symbol.
IonValue len(double v, std::uint64_t unit) { return structure({{307, floating(v)}, {306, symbol(unit)}}); }

TEST(KfxStyleSchema, ValuesBecomeComputedStyles) {
  const auto& schema = ss::shared();
  EXPECT_EQ(schema.rows.size(), 59u);
  using pellix::ir::Length;
  // The fields are an ordered list in which an id may repeat, and several cases below depend on
  // that order.
  auto style = [&](ss::StyleFields f) { return ss::compute_style(schema, f); };
  EXPECT_EQ(style({{13, symbol(361)}}).font_weight, 700);
  EXPECT_EQ(style({{13, symbol(357)}}).font_weight, 400);  // "lighter" is no weight the reader knows
  EXPECT_EQ(style({{13, symbol(363)}}).font_weight, 900);
  EXPECT_EQ(style({{47, len(1.5, 308)}}).margin_top, Length::em(1.5f));
  EXPECT_EQ(style({{47, len(2, 318)}}).margin_top, Length::em(2));   // pt: the row's default unit
  EXPECT_EQ(style({{16, len(2, 310)}}).font_size, Length::rem(2));   // lh
  EXPECT_EQ(style({{47, structure({{307, integer(3)}, {306, symbol(319)}})}}).margin_top, Length::px(3));
  // The number is kept as written, so 0.25 stays a quarter of a percent and is not scaled to 25.
  EXPECT_EQ(style({{47, len(0.25, 314)}}).margin_top, Length::percent(0.25f));
  // A magnitude that is null or not finite leaves the margin at auto instead of zero.
  EXPECT_TRUE(style({{47, structure({{307, null_value()}, {306, symbol(308)}})}}).margin_top.is_auto());
  EXPECT_TRUE(style({{47, len(std::numeric_limits<double>::infinity(), 308)}}).margin_top.is_auto());
  // The top byte, 7F here, is dropped: the colour comes out opaque, with red, green and blue from
  // the lower three bytes.
  auto c = style({{19, integer(0x7F336699)}});
  ASSERT_TRUE(c.color);
  EXPECT_EQ(*c.color, (pellix::ir::Color{0x33, 0x66, 0x99, 255}));
  auto solid = style({{23, symbol(328)}});
  EXPECT_TRUE(solid.underline);
  EXPECT_EQ(solid.text_decoration_style, pellix::ir::TextDecorationStyle::Solid);
  auto off = style({{23, symbol(349)}});
  EXPECT_FALSE(off.underline);
  EXPECT_EQ(off.text_decoration_style, pellix::ir::TextDecorationStyle::None);
  // Both values of the same field count: the first turns the underline on, the second changes only
  // its line style. For a plain flag, as in the no_wrap case below, the later value replaces the
  // earlier.
  auto dashed = style({{23, symbol(328)}, {23, symbol(330)}});
  EXPECT_TRUE(dashed.underline);
  EXPECT_EQ(dashed.text_decoration_style, pellix::ir::TextDecorationStyle::Dashed);
  EXPECT_TRUE(style({{45, boolean(true)}}).no_wrap);
  EXPECT_FALSE(style({{45, boolean(true)}, {45, boolean(false)}}).no_wrap);
  EXPECT_EQ(style({{134, symbol(352)}, {789, symbol(353)}}).break_before, pellix::ir::BreakValue::Avoid);
  EXPECT_TRUE(style({{11, string("serif")}, {20, floating(0.5)}}).is_default());
  EXPECT_EQ(style({{34, symbol(320)}, {34, symbol(680)}}).text_align, pellix::ir::TextAlign::Start);
  EXPECT_EQ(style({{10, string("zh")}}).language, "zh");
  EXPECT_EQ(style({{580, symbol(320)}}).margin_left, Length::auto_());
  EXPECT_EQ(style({{68, symbol(430)}}).visibility, pellix::ir::Visibility::Hidden);
  EXPECT_EQ(style({{90, symbol(334)}}).border_left_style, pellix::ir::BorderStyle::Groove);
  // The CSS text of a length.
  const auto& margin = schema.rows[9];
  // The row is picked by its index in the schema, so inserting a row before it would make these
  // checks test another property.
  EXPECT_EQ(ss::to_css_value(margin, len(1.5, 308)), "1.5em");
  EXPECT_EQ(ss::to_css_value(margin, len(-2, 319)), "-2px");
  // Outer spaces are skipped and a bare number means pixels, while a unit without a number gives
  // no value at all.
  EXPECT_EQ(ss::parse_length(" 12 "), Length::px(12));
  EXPECT_FALSE(ss::parse_length("em"));
  EXPECT_EQ(ss::parse_font_weight("+300"), 300);
  EXPECT_EQ(ss::parse_font_weight("bolder"), 400);
}

}  // namespace
