// Cutting the KF8 flow into parts, and the KF8 references rewritten in them.
#include <gtest/gtest.h>

#include <string>

#include "mobi/kf8_links.hpp"
#include "mobi/kf8_parts.hpp"

namespace {

using namespace pellix::mobi;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A flow of 150 numbered bytes, so each byte shows where it came from.
Bytes numbered(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Bytes range(const Bytes& flow, std::size_t from, std::size_t to) { return Bytes(flow.begin() + from, flow.begin() + to); }

TEST(Kf8Parts, FragmentsAreInsertedIntoTheGrowingSkeleton) {
  Bytes flow = numbered(200);
  SkeletonSpan skels[] = {{0, 2, 0, 100}, {1, 1, 150, 10}};
  FragmentSpan frags[] = {{50, 20}, {80, 30}, {150, 5}};
  auto parts = cut_parts(flow, skels, frags);
  ASSERT_EQ(parts.by_skeleton.size(), 2u);
  ASSERT_TRUE(parts.by_skeleton[0]);
  Bytes want;
  for (auto [a, b] : {std::pair{0, 50}, {100, 120}, {50, 60}, {120, 150}, {60, 100}}) {
    auto r = range(flow, a, b);
    want.insert(want.end(), r.begin(), r.end());
  }
  EXPECT_EQ(parts.by_skeleton[0]->bytes, want);
  EXPECT_EQ(parts.by_skeleton[0]->name, "part0000.html");
  // The second skeleton takes fragment 2 on, which follows it in the flow.
  ASSERT_TRUE(parts.by_skeleton[1]);
  Bytes second = range(flow, 160, 165);
  auto skel = range(flow, 150, 160);
  second.insert(second.end(), skel.begin(), skel.end());
  EXPECT_EQ(parts.by_skeleton[1]->bytes, second);
  EXPECT_EQ(parts.chapter(1), &*parts.by_skeleton[1]);
}

TEST(Kf8Parts, HostileOffsetsAreSkippedWithoutWrapping) {
  Bytes flow = numbered(40);
  SkeletonSpan skels[] = {{0, 3, 10, 10}, {1, 0, UINT64_MAX - 5, 10}, {12345, 0, 0, 5}};
  // Before the start: inserted at the beginning; beyond the flow: skipped
  // with the cursor moving on; beyond the part: dropped but consumed.
  FragmentSpan frags[] = {{0, 2}, {5, UINT64_MAX}, {1000, 3}};
  auto parts = cut_parts(flow, skels, frags);
  ASSERT_TRUE(parts.by_skeleton[0]);
  Bytes want = range(flow, 20, 22);
  auto s = range(flow, 10, 20);
  want.insert(want.end(), s.begin(), s.end());
  EXPECT_EQ(parts.by_skeleton[0]->bytes, want);
  EXPECT_FALSE(parts.by_skeleton[1]);
  EXPECT_EQ(parts.chapter(1), nullptr);
  ASSERT_TRUE(parts.by_skeleton[2]);
  EXPECT_EQ(parts.by_skeleton[2]->name, "part12345.html");
  EXPECT_FALSE(parts.whole_flow);
}

TEST(Kf8Parts, OverlappingSkeletonsStopAtTwiceTheFlow) {
  // Every skeleton claims the whole flow: a small file must not make the
  // parts grow with the number of skeletons.
  Bytes flow = numbered(200);
  const std::uint64_t budget = parts_budget(flow.size());
  std::vector<SkeletonSpan> skels;
  for (std::uint64_t i = 0; i < 20000; ++i) skels.push_back({i, 0, 0, 200});
  auto parts = cut_parts(flow, skels, {});
  std::uint64_t total = 0, cut = 0;
  for (const auto& p : parts.by_skeleton)
    if (p) total += p->bytes.size(), ++cut;
  EXPECT_LE(total, budget);
  EXPECT_EQ(cut, budget / 200);
  EXPECT_TRUE(parts.by_skeleton.front());
  EXPECT_FALSE(parts.by_skeleton.back());
}

TEST(Kf8Parts, WithoutUsableSkeletonsTheWholeFlowIsOnePart) {
  Bytes flow = bytes("<html/>");
  auto none = cut_parts(flow, {}, {});
  ASSERT_NE(none.chapter(0), nullptr);
  EXPECT_EQ(none.chapter(0)->name, "part0000.html");
  EXPECT_EQ(text(none.chapter(0)->bytes), "<html/>");
  EXPECT_EQ(none.chapter(1), nullptr);
  EXPECT_EQ(cut_parts({}, {}, {}).chapter(0), nullptr);
}

TEST(Kf8Parts, FlowIsCutByTheFirstFlowEntry) {
  Bytes t = bytes("0123456789");
  EXPECT_EQ(text(Bytes(text_flow(t, std::pair{2ull, 5ull}).begin(), text_flow(t, std::pair{2ull, 5ull}).end())),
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
  Kf8Parts parts;
  std::string a =
      "<html><head><link href=\"kindle:flow:0001?mime=text/css\" rel=\"stylesheet\"/></head><body>"
      "<img src=\"kindle:embed:0003?mime=image/png\"/><a href=\"kindle:pos:fid:0001:off:0000000005\">x</a>"
      "<a href=\"kindle:pos:fid:0000:off:0000000000\">self</a><img src=\"kindle:embed:0009\"/></body></html>";
  std::string b = "<p>1</p><div class=\"t\">target</div><p id=\"has\">2</p>";
  parts.by_skeleton.emplace_back(Kf8Part{"part0000.html", bytes(a), 0});
  parts.by_skeleton.emplace_back(Kf8Part{"part0001.html", bytes(b), 1000});
  std::uint64_t frag_pos[] = {0, 1003, 1035};
  Kf8LinkTargets t;
  t.image = [](std::uint64_t n) -> std::optional<std::string> {
    if (n == 2) return "images/image_0002.png";
    return std::nullopt;
  };
  t.flow = [](std::uint64_t n) -> std::optional<std::string> { return flow_asset_path(n); };
  t.fragment_positions = frag_pos;
  rewrite_part_links(parts, t);
  std::string out_a = text(parts.by_skeleton[0]->bytes);
  std::string out_b = text(parts.by_skeleton[1]->bytes);
  EXPECT_NE(out_a.find("href=\"styles/flow0001.css\""), std::string::npos) << out_a;
  EXPECT_NE(out_a.find("src=\"images/image_0002.png\""), std::string::npos) << out_a;
  EXPECT_NE(out_a.find("href=\"part0001.html#kindle_pos_1008\""), std::string::npos) << out_a;
  EXPECT_NE(out_a.find("href=\"part0000.html#"), std::string::npos) << out_a;
  EXPECT_NE(out_a.find("src=\"kindle:embed:0009\""), std::string::npos) << "an unknown image stays";
  EXPECT_EQ(out_b, "<p>1</p><div id=\"kindle_pos_1008\" class=\"t\">target</div><p id=\"has\">2</p>");

  // A target on an element with an id uses that id.
  Kf8Parts again;
  again.by_skeleton.emplace_back(Kf8Part{"part0000.html", bytes("<a href=\"kindle:pos:fid:0002:off:0000000000\"/>"), 0});
  again.by_skeleton.emplace_back(Kf8Part{"part0001.html", bytes(b), 1000});
  rewrite_part_links(again, t);
  EXPECT_EQ(text(again.by_skeleton[0]->bytes), "<a href=\"part0001.html#has\"/>");
}

TEST(Kf8Links, FlowStylesheetPointsUpToImages) {
  Kf8LinkTargets t;
  t.image = [](std::uint64_t n) -> std::optional<std::string> { return "images/image_000" + std::to_string(n) + ".jpg"; };
  auto out = rewrite_flow_links(bytes("b{background:url(kindle:embed:0002?mime=image/jpeg)}"), t);
  EXPECT_EQ(text(out), "b{background:url(../images/image_0001.jpg)}");
}

}  // namespace
