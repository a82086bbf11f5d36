/*
 * Checks how a flat list of index entries becomes a tree of contents with link targets and
 * readable labels. Entries name their parent by position in the list, and the tree builder nests
 * them, resolves their labels and asks a target rule for each link. The rule is either the Mobi6
 * one, which links by file position, or the Azw3 one, which looks up a part file through fragment
 * and skeleton tables. Trees are compared as short outline strings so that nesting and order show
 * together.
 */
#include "mobi/toc.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace pellix::mobi;
using pellix::mobi::index::FragmentEntry;
using pellix::mobi::index::NcxIndexEntry;
using pellix::mobi::index::SkeletonEntry;
using parser::Azw3Targets;
using parser::Mobi6Targets;

// Parent value of a top-level entry. The -1 given to with_parents converts to the same 32-bit
// value.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

std::vector<NcxIndexEntry> with_parents(std::initializer_list<std::int32_t> parents) {
  std::vector<NcxIndexEntry> out;
  for (auto p : parents) {
    NcxIndexEntry e;
    e.label = "e" + std::to_string(out.size());
    e.file_position = static_cast<std::uint32_t>(out.size() * 10);
    e.parent = static_cast<std::uint32_t>(p);
    out.push_back(e);
  }
  return out;
}

// "e0(e1(e3) e2)" style outline of a tree.
std::string outline(const std::vector<NcxEntry>& nodes) {
  std::string s;
  // A std::function is used because the lambda has to call itself by name for the children.
  std::function<void(const std::vector<NcxEntry>&)> walk = [&](const std::vector<NcxEntry>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) s += ' ';
      s += list[i].label;
      if (!list[i].children.empty()) {
        s += '(';
        walk(list[i].children);
        s += ')';
      }
    }
  };
  walk(nodes);
  return s;
}

// An entry is kept only if its chain of parents leads to a top-level one. With parents -1, 7, 0,
// -1, 2, entry 1 points outside the five entries and is dropped, while 4 hangs under 2 and 2 under
// 0. Entries in a cycle are never reached from a root, so a list that is only a cycle gives an
// empty tree.
TEST(KindleToc, ArrangesEntriesByParentAndDropsUnreachable) {
  struct Case {
    const char* name;
    std::vector<NcxIndexEntry> entries;
    std::string tree;
  } cases[] = {
      {"no parents: flat", with_parents({-1, -1, -1}), "e0 e1 e2"},
      {"nested", with_parents({-1, 0, 0, 1}), "e0(e1(e3) e2)"},
      {"parent beyond the list", with_parents({-1, 7, 0, -1, 2}), "e0(e2(e4)) e3"},
      {"mutual parents", with_parents({-1, 2, 1, 0}), "e0(e3)"},
      {"own parent", with_parents({-1, 1, 0}), "e0(e2)"},
      {"only a cycle", with_parents({1, 0}), ""},
      {"empty", {}, ""},
  };
  for (auto& c : cases) EXPECT_EQ(outline(parser::build_ncx_tree(c.entries, Mobi6Targets{})), c.tree) << c.name;
}

TEST(KindleToc, DeepChainsAreFlattenedAtTheDepthLimitInOrder) {
  std::vector<NcxIndexEntry> chain;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    NcxIndexEntry e;
    e.label = std::to_string(i);
    e.parent = i == 0 ? kNone : i - 1;
    chain.push_back(e);
  }
  auto tree = parser::build_ncx_tree(chain, Mobi6Targets{});
  ASSERT_EQ(tree.size(), 1u);
  const NcxEntry* node = &tree[0];
  std::size_t depth = 1;
  // Follows the chain while each node has a single child. It stops at the node where the flattened
  // rest begins, or at a leaf if nothing was flattened.
  while (node->children.size() == 1) {
    node = &node->children[0];
    ++depth;
  }
  // The node at depth limit - 1 holds the rest of the chain as its children.
  EXPECT_EQ(depth, parser::kMaxTocDepth - 1);
  // The path holds labels 0 to depth - 1, so the remaining entries start at label depth. With a
  // limit of 100, for example, depth would be 99 and the 4901 children would run from 99 to 4999.
  ASSERT_EQ(node->children.size(), 5000 - depth);
  for (std::size_t i = 0; i < node->children.size(); ++i) {
    EXPECT_EQ(node->children[i].label, std::to_string(depth + i));
    EXPECT_TRUE(node->children[i].children.empty());
  }
}

TEST(KindleToc, Targets) {
  NcxIndexEntry with_fid;
  // The first number is the fragment index: 3 is the last entry of a table of four and just past a
  // table of three. Position 250 then serves as the fallback, falling in skeleton b, which covers
  // 100 to 299.
  with_fid.pos_fid = std::pair<std::uint32_t, std::uint32_t>{3, 120};
  with_fid.file_position = 250;
  NcxIndexEntry at_zero;
  std::vector<FragmentEntry> four(4), three(3);
  four[3].file_number = 2;
  std::vector<SkeletonEntry> skels{{"a", 0, 1, 0, 100}, {"b", 1, 1, 100, 200}, {"c", 12345, 0, 300, 50}};
  NcxIndexEntry past_all = at_zero;
  past_all.file_position = 900;
  NcxIndexEntry in_last = at_zero;
  // 349 is the last position of skeleton c, which starts at 300 and is 50 long. Its number has
  // five digits, so the four-digit padding must not cut it.
  in_last.file_position = 349;

  struct Case {
    const char* name;
    NcxIndexEntry entry;
    parser::TargetRule rule;
    std::string target;
  } cases[] = {
      {"fragment's file", with_fid, Azw3Targets{four, skels}, "part0002.html"},
      {"fragment beyond the table: skeleton range", with_fid, Azw3Targets{three, skels}, "part0001.html"},
      {"wide part number", in_last, Azw3Targets{{}, skels}, "part12345.html"},
      {"no skeleton holds it: first skeleton", past_all, Azw3Targets{three, skels}, "part0000.html"},
      {"neither", with_fid, Azw3Targets{three, {}}, "part0000.html"},
      {"mobi6", at_zero, Mobi6Targets{}, "content.html#filepos0"},
      {"mobi6 position", with_fid, Mobi6Targets{}, "content.html#filepos250"},
  };
  for (auto& c : cases) EXPECT_EQ(parser::ncx_target(c.entry, c.rule), c.target) << c.name;

  // The tree builder must hand its rule on, giving the same target as the direct call.
  auto tree = parser::build_ncx_tree(std::vector<NcxIndexEntry>{with_fid}, Azw3Targets{four, skels});
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].target, "part0002.html");
}

// Resolution is all or nothing: one reference that cannot be resolved, such as &nbsp;, a bare
// ampersand or &#0;, leaves the whole label as it was, including a valid &amp; elsewhere in it.
TEST(KindleToc, LabelsResolveXmlReferencesOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Fish &amp; Chips", "Fish & Chips"},
      {"&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '"},
      {"&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
      {"Non&nbsp;breaking &amp; more", "Non&nbsp;breaking &amp; more"},
      {"AT&T and &amp;", "AT&T and &amp;"},
      {"bad &#xZZ; &amp;", "bad &#xZZ; &amp;"},
      {"null &#0;", "null &#0;"},
      {"plain", "plain"},
  };
  for (auto& c : cases) EXPECT_EQ(parser::resolve_label(c.in), c.out) << c.in;
  auto entries = with_parents({-1});
  entries[0].label = "A &amp; B";
  EXPECT_EQ(parser::build_ncx_tree(entries, Mobi6Targets{})[0].label, "A & B");
}

}  // namespace
