// The chapter optimizer: each pass on small hand-built chapters, the whole
// run in its order, and a chapter nested far deeper than any native stack.
#include <gtest/gtest.h>

#include <string>

#include "compiler/optimizer.hpp"
#include "compiler/wrapper_style.hpp"
#include "ir/chapter.hpp"
#include "pellix/compiler/chapter_shape.hpp"

namespace {

namespace opt = pellix::compiler::optimizer;
using pellix::ir::Chapter;
using pellix::ir::ComputedStyle;
using pellix::ir::NodeId;
using pellix::ir::Role;
using pellix::ir::StyleId;

// Runs the optimizer passes over chapters built node by node. add and add_text create a node under
// a given parent and return its id, which later lines use to attach children, semantics or checks
// on links. Most tests call a single pass from the root and compare the shape string, then look at
// parents, siblings or ids that the string does not show. The others call optimize, where the
// passes depend on each other: removing white space or a wrapper makes neighbours out of nodes
// that a later merge can join.
NodeId add(Chapter& c, Role role, NodeId parent, StyleId style = 0) {
  return pellix::test::add_node(c, role, parent, style);
}

// The characters go to the end of the chapter's shared text, so the order of calls decides whether
// two nodes have touching ranges.
NodeId add_text(Chapter& c, NodeId parent, std::string_view s, StyleId style = 0) {
  return pellix::test::add_text_node(c, parent, s, style);
}

using pellix::test::shape;

StyleId italic(Chapter& c) {
  // Starts from the default style, so the italic face is the one difference from style 0.
  ComputedStyle s;
  s.font_style = pellix::ir::FontStyle::Italic;
  return c.styles.intern(s);
}

TEST(PellixOptimizer, EmptyChapterIsLeftAlone) {
  Chapter c;
  // A new chapter already has its root node, so it is cleared to get one with no nodes at all;
  // optimize must then not touch node 0.
  c.nodes.clear();
  opt::optimize(c);
  EXPECT_TRUE(c.nodes.empty());
}

TEST(PellixOptimizer, StripWhitespaceTextOnlyBetweenBlocksAndAtEdges) {
  struct Case {
    Role parent;
    const char* expected;
  };
  // Parent( ' ', P, '\n  ', P, I('a'), ' ', I('b'), '\u00a0', P, ' ' )
  for (const Case& k : {Case{Role::Container, "C(P,P,I('a'),' ',I('b'),P)"},
                        Case{Role::ListItem, "LI(' ',P,'\n  ',P,I('a'),' ',I('b'),'\u00a0',P,' ')"}}) {
    Chapter c;
    auto parent = add(c, k.parent, 0);
    add_text(c, parent, " ");
    add(c, Role::Paragraph, parent);
    add_text(c, parent, "\n  ");
    add(c, Role::Paragraph, parent);
    add_text(c, add(c, Role::Inline, parent), "a");
    add_text(c, parent, " ");
    add_text(c, add(c, Role::Inline, parent), "b");
    add_text(c, parent, "\u00a0");
    add(c, Role::Paragraph, parent);
    add_text(c, parent, " ");
    opt::strip_whitespace_text(c, 0);
    EXPECT_EQ(shape(c, parent), k.expected);
  }
}

TEST(PellixOptimizer, StripKeepsTextWithAnIdAndEmptyTextGoes) {
  Chapter c;
  auto div = add(c, Role::Container, 0);
  add(c, Role::Paragraph, div);
  auto marked = add_text(c, div, "  ");
  // An id can be the target of a link, so blank text that carries one has to stay, even between
  // two paragraphs.
  c.semantics.ids[marked] = "here";
  auto empty = add(c, Role::Text, div);  // empty range
  add(c, Role::Paragraph, div);
  opt::strip_whitespace_text(c, 0);
  EXPECT_EQ(shape(c), "Root(C(P,'  ',P))");
  EXPECT_EQ(c.nodes[empty].parent, div);  // unlinked nodes keep their own links
}

TEST(PellixOptimizer, UnwrapDropsOnlyWrappersWhoseStyleAddsNothing) {
  Chapter c;
  auto it = italic(c);
  auto p = add(c, Role::Paragraph, 0);
  // Of the seven children, just this span gives way to its text. The others stay for a style, an
  // id, a title, an epub type, the link role or a second child.
  add_text(c, add(c, Role::Inline, p), "plain");
  add_text(c, add(c, Role::Inline, p, it), "italic");
  auto with_id = add(c, Role::Inline, p);
  c.semantics.ids[with_id] = "x";
  add_text(c, with_id, "id");
  auto with_title = add(c, Role::Inline, p);
  c.semantics.titles[with_title] = "t";
  add_text(c, with_title, "title");
  auto typed = add(c, Role::Inline, p);
  c.semantics.epub_types[typed] = "noteref";
  add_text(c, typed, "type");
  add_text(c, add(c, Role::Link, p), "link");
  auto two = add(c, Role::Inline, p);
  add_text(c, two, "x");
  add_text(c, two, "y");
  EXPECT_TRUE(opt::unwrap_redundant(c, 0));
  EXPECT_EQ(shape(c), "Root(P('plain',I('italic'),I('id'),I('title'),I('type'),A('link'),I('x','y')))");
}

TEST(PellixOptimizer, NestedWrappersCollapseInOneCall) {
  Chapter c;
  auto outer = add(c, Role::Container, 0);
  auto inner = add(c, Role::Container, outer);
  auto p = add(c, Role::Paragraph, inner);
  add_text(c, p, "x");
  auto after = add(c, Role::Rule, 0);
  // The result tells whether anything changed. Both containers go in one call, which is why the
  // repeated call at the end returns false.
  EXPECT_TRUE(opt::unwrap_redundant(c, 0));
  EXPECT_EQ(shape(c), "Root(P('x'),HR)");
  // The paragraph takes over the outer container's place, including its link to the following
  // sibling.
  EXPECT_EQ(c.nodes[p].next_sibling, after);
  // The removed wrapper loses its links to child and sibling, so it no longer leads into the live
  // tree.
  EXPECT_FALSE(c.nodes[outer].first_child);
  EXPECT_FALSE(c.nodes[outer].next_sibling);
  EXPECT_EQ(c.nodes[outer].parent, 0u);  // keeps its parent link
  EXPECT_FALSE(opt::unwrap_redundant(c, 0));
}

TEST(PellixOptimizer, WrapperStyleAddsNothingOnlyWhenChildrenLoseNothing) {
  Chapter c;
  ComputedStyle parent;
  parent.font_style = pellix::ir::FontStyle::Italic;
  parent.language = "en";
  parent.hyphens = pellix::ir::Hyphens::Auto;
  auto parent_id = c.styles.intern(parent);

  ComputedStyle repeat = parent;  // an inline span that inherits everything
  // Display and language differ from the parent here, yet the style still counts as adding
  // nothing; the italic face and the hyphens repeat the parent's values.
  repeat.display = pellix::ir::Display::Inline;
  repeat.language = "fr";
  // Copied from the span that adds nothing, so the weight alone turns the answer to false.
  ComputedStyle bold = repeat;
  bold.font_weight = 700;
  ComputedStyle margin;
  margin.margin_top = pellix::ir::Length::em(1);
  ComputedStyle font;
  font.font_family = "monospace";
  ComputedStyle sup;
  sup.vertical_align_super = true;
  ComputedStyle defaults_only;  // a member at its default is never written, so it shows nothing
  defaults_only.hyphens = pellix::ir::Hyphens::Manual;

  struct Case {
    const ComputedStyle* style;
    bool adds_nothing;
  };
  for (const Case& k : {Case{&repeat, true}, Case{&bold, false}, Case{&margin, false}, Case{&font, false},
                        Case{&sup, false}, Case{&defaults_only, true}}) {
    auto id = c.styles.intern(*k.style);
    EXPECT_EQ(opt::wrapper_style_adds_nothing(c.styles, id, parent_id), k.adds_nothing) << id;
  }
  // The default style adds nothing even under an italic parent, since it sets nothing of its own.
  EXPECT_TRUE(opt::wrapper_style_adds_nothing(c.styles, 0, parent_id));
  // Style 99 is outside the table. An unknown id on either side answers false, which keeps the
  // wrapper.
  EXPECT_FALSE(opt::wrapper_style_adds_nothing(c.styles, 99, 0));
  EXPECT_FALSE(opt::wrapper_style_adds_nothing(c.styles, 0, 99));
}

TEST(PellixOptimizer, UnwrappedSpanTextJoinsItsNeighbour) {
  Chapter c;
  auto p = add(c, Role::Paragraph, 0);
  auto first = add_text(c, p, "one ");
  add_text(c, add(c, Role::Inline, p), "two");
  // The two texts are not siblings until the span is unwrapped, so unwrapping has to come before
  // merging. Their ranges already touch, and the first node survives with its id.
  opt::optimize(c);
  EXPECT_EQ(shape(c), "Root(P('one two'))");
  EXPECT_EQ(c.nodes[p].first_child, first);
}

TEST(PellixOptimizer, MergeTextRunsNeedsSameStyleTouchingRangesAndNoChildren) {
  Chapter c;
  auto it = italic(c);
  auto p = add(c, Role::Paragraph, 0);
  add_text(c, p, "a");
  add_text(c, p, "b");
  add_text(c, p, "c");
  add_text(c, p, "d", it);  // another style
  auto gap = add_text(c, p, "e");
  c.push_text("-");  // text of a removed node between e and f
  add_text(c, p, "f");
  add_text(c, p, "g");
  auto named = add_text(c, p, "h");
  c.semantics.ids[named] = "n";
  // This text has a child, so it cannot merge with a neighbour; the child's j also lies between i
  // and k in the shared text.
  auto parent_text = add_text(c, p, "i");
  add_text(c, parent_text, "j");
  add_text(c, p, "k");
  opt::merge_text_runs(c, 0);
  EXPECT_EQ(shape(c), "Root(P('abc','d','e','fg','h','i'('j'),'k'))");
  // The length is still 1: the node was not stretched over the dash to reach f.
  EXPECT_EQ(c.nodes[gap].text_len, 1u);
}

TEST(PellixOptimizer, AdjacentListsOfOneKindMerge) {
  Chapter c;
  auto ul1 = add(c, Role::UnorderedList, 0);
  add_text(c, add(c, Role::ListItem, ul1), "1");
  auto ul2 = add(c, Role::UnorderedList, 0);
  auto li2 = add(c, Role::ListItem, ul2);
  add_text(c, li2, "2");
  add(c, Role::UnorderedList, 0);  // empty: simply taken out
  auto ol1 = add(c, Role::OrderedList, 0);
  add_text(c, add(c, Role::ListItem, ol1), "3");
  auto ol2 = add(c, Role::OrderedList, 0);
  add_text(c, add(c, Role::ListItem, ol2), "4");
  // Also empty, but its neighbour is an ordered list, so there is nothing to merge it into and it
  // stays.
  add(c, Role::UnorderedList, 0);
  opt::merge_adjacent_lists(c, 0);
  EXPECT_EQ(shape(c), "Root(UL(LI('1'),LI('2')),OL(LI('3'),LI('4')),UL)");
  // The moved item must point to its new list; the shape string says nothing about parent links.
  EXPECT_EQ(c.nodes[li2].parent, ul1);
}

TEST(PellixOptimizer, ListWithItsOwnIdStartOrStyleIsNotMerged) {
  // Each round gives the second list one reason to stay apart: an id in round 0, a start of 7 in
  // round 1, an italic style in round 2.
  for (int variant = 0; variant < 3; ++variant) {
    Chapter c;
    auto it = italic(c);
    auto first = add(c, Role::OrderedList, 0);
    add(c, Role::ListItem, first);
    auto second = add(c, Role::OrderedList, 0, variant == 2 ? it : 0);
    add(c, Role::ListItem, second);
    if (variant == 0) c.semantics.ids[second] = "part2";
    if (variant == 1) c.semantics.list_starts[second] = 7;
    opt::merge_adjacent_lists(c, 0);
    EXPECT_EQ(shape(c), "Root(OL(LI),OL(LI))") << variant;
  }
}

TEST(PellixOptimizer, InlineRunsBesideBlocksGetContainers) {
  Chapter c;
  auto li = add(c, Role::ListItem, 0);
  add_text(c, li, "a");
  add(c, Role::Inline, li);
  add(c, Role::Paragraph, li);
  add_text(c, li, "b");
  auto p = add(c, Role::Paragraph, 0);
  add_text(c, p, "c");
  // A paragraph is left alone even with a rule beside its text, and the list item after it holds
  // inline content alone, so neither gets a wrapper.
  add(c, Role::Rule, p);
  auto only_inline = add(c, Role::ListItem, 0);
  add_text(c, only_inline, "d");
  std::size_t before = c.nodes.size();
  opt::wrap_mixed_inline(c, 0);
  EXPECT_EQ(shape(c), "Root(LI(C('a',I),P,C('b')),P('c',HR),LI('d'))");
  // Two runs are wrapped, a with the inline and then b, so two nodes are added. ASSERT guards the
  // lookups by new id below.
  ASSERT_EQ(c.nodes.size(), before + 2);
  // The last run is wrapped first, so the first run's wrapper has the highest id.
  EXPECT_EQ(*c.nodes[li].first_child, before + 1);
  // The wrapper has the default style, so it brings no formatting of its own to the run.
  EXPECT_EQ(c.nodes[before + 1].style, 0u);
  EXPECT_EQ(c.nodes[before + 1].parent, li);
}

TEST(PellixOptimizer, RemoveEmptyKeepsIdsSourcesAndNonStructuralNodes) {
  Chapter c;
  auto with_id = add(c, Role::Container, 0);
  c.semantics.ids[with_id] = "anchor";
  auto with_title = add(c, Role::Container, 0);
  // A title does not save an empty container, whereas the id above does.
  c.semantics.titles[with_title] = "t";
  add(c, Role::Paragraph, 0);
  auto nest = add(c, Role::BlockQuote, 0);
  // The inner container and the quote become empty once the inline is gone, so removal has to work
  // from the innermost node outwards.
  add(c, Role::Inline, add(c, Role::Container, nest));
  add(c, Role::Image, 0);
  opt::remove_empty(c, 0);
  EXPECT_EQ(shape(c), "Root(C,P,Img)");
}

TEST(PellixOptimizer, WholeRunOnAMixedChapter) {
  Chapter c;
  auto div = add(c, Role::Container, 0);
  add_text(c, div, "\n ");
  auto li_list = add(c, Role::UnorderedList, div);
  add_text(c, add(c, Role::ListItem, li_list), "one");
  // This blank text separates the two lists; they can merge into one only after it has been
  // stripped.
  add_text(c, div, "\n ");
  auto second = add(c, Role::UnorderedList, div);
  add_text(c, add(c, Role::ListItem, second), "two");
  add_text(c, div, "tail ");
  add_text(c, add(c, Role::Inline, div), "end");
  add(c, Role::Container, div);
  opt::optimize(c);
  // The outer div has several children so it stays; the tail text is joined
  // and wrapped beside the list; the empty container goes.
  EXPECT_EQ(shape(c), "Root(C(UL(LI('one'),LI('two')),C('tail end')))");
}

TEST(PellixOptimizer, DeepNestingNeedsNoNativeStack) {
  constexpr int kDepth = 200'000;
  Chapter c;
  NodeId parent = 0;
  // Even steps add a container and odd steps an inline. Each has the default style and a single
  // child, so all 200,000 are redundant.
  for (int i = 0; i < kDepth; ++i) parent = add(c, i % 2 ? Role::Inline : Role::Container, parent);
  auto p = add(c, Role::Paragraph, parent);
  add_text(c, p, "deep");
  opt::optimize(c);
  // The paragraph keeps its id and is relinked directly under the root, rather than copied to a
  // new node.
  ASSERT_EQ(c.nodes[0].first_child, p);
  EXPECT_FALSE(c.nodes[p].next_sibling);
  EXPECT_EQ(c.nodes[p].parent, 0u);
  EXPECT_EQ(shape(c), "Root(P('deep'))");
}

}  // namespace
