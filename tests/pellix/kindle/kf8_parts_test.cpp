// Cutting the KF8 flow into parts, and the KF8 references rewritten in them.
#include <gtest/gtest.h>

#include <string>

#include "mobi/kf8_links.hpp"
#include "mobi/kf8_parts.hpp"

namespace {

using namespace pellix::mobi;

Bytes parts_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string parts_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A flow of 150 numbered bytes, so each byte shows where it came from.
Bytes numbered(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Bytes range(const Bytes& flow, std::size_t from, std::size_t to) { return Bytes(flow.begin() + from, flow.begin() + to); }

// Every part planned and cut, by skeleton (or the whole flow as chapter 0).
struct Cut {
  Kf8Plan plan;
  std::vector<std::optional<Bytes>> parts;
  const Bytes* chapter(std::size_t c) const { return c < parts.size() && parts[c] ? &*parts[c] : nullptr; }
};
Cut cut_all(const Bytes& flow, std::span<const SkeletonSpan> skels, std::span<const FragmentSpan> frags) {
  Cut out{plan_parts(flow.size(), skels, frags), {}};
  for (std::size_t c = 0; c < out.plan.chapter_count(); ++c) {
    if (const auto* part = out.plan.chapter(c)) {
      out.parts.emplace_back(cut_part(flow, *part, frags));
      EXPECT_EQ(out.parts.back()->size(), part->length) << "the planned length of " << part->name;
    } else {
      out.parts.emplace_back();
    }
  }
  return out;
}

// A plan of parts given whole: name, origin and bytes.
struct Given {
  Kf8Plan plan;
  std::vector<Bytes> bytes;
  void add(std::string name, std::uint64_t origin, std::string_view b) {
    plan.by_skeleton.push_back(Kf8PartPlan{std::move(name), origin, b.size(), b.size(), 0, 0});
    bytes.push_back(Bytes(b.begin(), b.end()));
  }
  Kf8LinkTable table(const Kf8LinkTargets& t, std::span<const std::uint64_t> also = {}) const {
    return Kf8LinkTable::build(plan, [&](std::size_t c) { return bytes[c]; }, t, also);
  }
};

TEST(Kf8Parts, FragmentsAreInsertedIntoTheGrowingSkeleton) {
  Bytes flow = numbered(200);
  SkeletonSpan skels[] = {{0, 2, 0, 100}, {1, 1, 150, 10}};
  FragmentSpan frags[] = {{50, 20}, {80, 30}, {150, 5}};
  auto parts = cut_all(flow, skels, frags);
  ASSERT_EQ(parts.parts.size(), 2u);
  ASSERT_TRUE(parts.parts[0]);
  Bytes want;
  for (auto [a, b] : {std::pair{0, 50}, {100, 120}, {50, 60}, {120, 150}, {60, 100}}) {
    auto r = range(flow, a, b);
    want.insert(want.end(), r.begin(), r.end());
  }
  EXPECT_EQ(*parts.parts[0], want);
  EXPECT_EQ(parts.plan.chapter(0)->name, "part0000.html");
  // The second skeleton takes fragment 2 on, which follows it in the flow.
  ASSERT_TRUE(parts.parts[1]);
  Bytes second = range(flow, 160, 165);
  auto skel = range(flow, 150, 160);
  second.insert(second.end(), skel.begin(), skel.end());
  EXPECT_EQ(*parts.parts[1], second);
  EXPECT_EQ(parts.plan.chapter(1)->origin, 150u);
}

TEST(Kf8Parts, HostileOffsetsAreSkippedWithoutWrapping) {
  Bytes flow = numbered(40);
  SkeletonSpan skels[] = {{0, 3, 10, 10}, {1, 0, UINT64_MAX - 5, 10}, {12345, 0, 0, 5}};
  // Before the start: inserted at the beginning; beyond the flow: skipped
  // with the cursor moving on; beyond the part: dropped but consumed.
  FragmentSpan frags[] = {{0, 2}, {5, UINT64_MAX}, {1000, 3}};
  auto parts = cut_all(flow, skels, frags);
  ASSERT_TRUE(parts.parts[0]);
  Bytes want = range(flow, 20, 22);
  auto s = range(flow, 10, 20);
  want.insert(want.end(), s.begin(), s.end());
  EXPECT_EQ(*parts.parts[0], want);
  EXPECT_FALSE(parts.parts[1]);
  EXPECT_EQ(parts.plan.chapter(1), nullptr);
  ASSERT_TRUE(parts.parts[2]);
  EXPECT_EQ(parts.plan.chapter(2)->name, "part12345.html");
  EXPECT_FALSE(parts.plan.whole_flow);
}

TEST(Kf8Parts, OverlappingSkeletonsStopAtTwiceTheFlow) {
  // Every skeleton claims the whole flow: a small file must not make the
  // parts grow with the number of skeletons.
  Bytes flow = numbered(200);
  const std::uint64_t budget = parts_budget(flow.size());
  std::vector<SkeletonSpan> skels;
  for (std::uint64_t i = 0; i < 20000; ++i) skels.push_back({i, 0, 0, 200});
  auto plan = plan_parts(flow.size(), skels, {});
  std::uint64_t total = 0, cut = 0;
  for (const auto& p : plan.by_skeleton)
    if (p) total += p->length, ++cut;
  EXPECT_LE(total, budget);
  EXPECT_EQ(cut, budget / 200);
  EXPECT_TRUE(plan.by_skeleton.front());
  EXPECT_FALSE(plan.by_skeleton.back());
}

TEST(Kf8Parts, WithoutUsableSkeletonsTheWholeFlowIsOnePart) {
  Bytes flow = parts_bytes("<html/>");
  auto none = cut_all(flow, {}, {});
  ASSERT_NE(none.chapter(0), nullptr);
  EXPECT_EQ(none.plan.chapter(0)->name, "part0000.html");
  EXPECT_EQ(parts_text(*none.chapter(0)), "<html/>");
  EXPECT_EQ(none.plan.chapter(1), nullptr);
  EXPECT_EQ(plan_parts(0, {}, {}).chapter(0), nullptr);
}

TEST(Kf8Parts, FlowIsCutByTheFirstFlowEntry) {
  Bytes t = parts_bytes("0123456789");
  EXPECT_EQ(parts_text(Bytes(text_flow(t, std::pair{2ull, 5ull}).begin(), text_flow(t, std::pair{2ull, 5ull}).end())),
            "234");
  EXPECT_EQ(text_flow(t, std::pair{2ull, 500ull}).size(), 8u);
  EXPECT_TRUE(text_flow(t, std::pair{20ull, 30ull}).empty());
  EXPECT_EQ(text_flow(t, std::nullopt).size(), 10u);
}

TEST(Kf8Links, Base32) {
  EXPECT_EQ(parse_base32("0001"), 1u);
  EXPECT_EQ(parse_base32("000V"), 31u);
  EXPECT_EQ(parse_base32("0010"), 32u);
  EXPECT_EQ(parse_base32("a"), 10u);
  EXPECT_FALSE(parse_base32(""));
  EXPECT_FALSE(parse_base32("W"));
  EXPECT_FALSE(parse_base32("VVVVVVVVVVVVVVV"));  // more than 64 bits
}

// Two parts: the first links an image, a stylesheet flow and a position in
// the second; the target element has no id and gets one.
TEST(Kf8Links, ReferencesBecomeBookPaths) {
  Given parts;
  std::string a =
      "<html><head><link href=\"kindle:flow:0001?mime=text/css\" rel=\"stylesheet\"/></head><body>"
      "<img src=\"kindle:embed:0003?mime=image/png\"/><a href=\"kindle:pos:fid:0001:off:0000000005\">x</a>"
      "<a href=\"kindle:pos:fid:0000:off:0000000000\">self</a><img src=\"kindle:embed:0009\"/></body></html>";
  std::string b = "<p>1</p><div class=\"t\">target</div><p id=\"has\">2</p>";
  parts.add("part0000.html", 0, a);
  parts.add("part0001.html", 1000, b);
  std::uint64_t frag_pos[] = {0, 1003, 1035};
  Kf8LinkTargets t;
  t.image = [](std::uint64_t n) -> std::optional<std::string> {
    if (n == 2) return "images/image_0002.png";
    return std::nullopt;
  };
  t.flow = [](std::uint64_t n) -> std::optional<std::string> { return flow_asset_path(n); };
  t.fragment_positions = frag_pos;
  // Each part is rewritten on its own, the second first.
  const auto table = parts.table(t);
  std::string out_b = parts_text(table.rewrite(1, parts.bytes[1], t));
  std::string out_a = parts_text(table.rewrite(0, parts.bytes[0], t));
  EXPECT_NE(out_a.find("href=\"styles/flow0001.css\""), std::string::npos) << out_a;
  EXPECT_NE(out_a.find("src=\"images/image_0002.png\""), std::string::npos) << out_a;
  EXPECT_NE(out_a.find("href=\"part0001.html#kindle_pos_1008\""), std::string::npos) << out_a;
  EXPECT_NE(out_a.find("href=\"part0000.html#"), std::string::npos) << out_a;
  EXPECT_NE(out_a.find("src=\"kindle:embed:0009\""), std::string::npos) << "an unknown image stays";
  EXPECT_EQ(out_b, "<p>1</p><div id=\"kindle_pos_1008\" class=\"t\">target</div><p id=\"has\">2</p>");

  // A target on an element with an id uses that id.
  Given again;
  again.add("part0000.html", 0, "<a href=\"kindle:pos:fid:0002:off:0000000000\"/>");
  again.add("part0001.html", 1000, b);
  const auto table2 = again.table(t);
  EXPECT_EQ(parts_text(table2.rewrite(0, again.bytes[0], t)), "<a href=\"part0001.html#has\"/>");
  EXPECT_EQ(parts_text(table2.rewrite(1, again.bytes[1], t)), b) << "an existing id needs no new one";
}

TEST(Kf8Links, FlowStylesheetPointsUpToImages) {
  Kf8LinkTargets t;
  t.image = [](std::uint64_t n) -> std::optional<std::string> { return "images/image_000" + std::to_string(n) + ".jpg"; };
  auto out = rewrite_flow_links(parts_bytes("b{background:url(kindle:embed:0002?mime=image/jpeg)}"), t);
  EXPECT_EQ(parts_text(out), "b{background:url(../images/image_0001.jpg)}");
}

}  // namespace
