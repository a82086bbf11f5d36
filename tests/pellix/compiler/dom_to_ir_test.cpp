// DOM to document model: roles, white space, hidden elements, attributes
// recorded as semantics, languages, and a document nested far deeper than any
// native stack.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compiler/css/stylesheet.hpp"
#include "compiler/css/user_agent.hpp"
#include "compiler/dom_to_ir.hpp"
#include "compiler/element_roles.hpp"
#include "compiler/element_semantics.hpp"
#include "compiler/tree_sink.hpp"
#include "pellix/compiler/chapter_shape.hpp"

namespace {

namespace compiler = pellix::compiler;
using compiler::tree_sink::Dom;
using pellix::ir::Chapter;
using pellix::ir::NodeId;
using pellix::ir::Role;
using pellix::test::shape;

// Checks how parsed markup becomes a chapter of nodes, semantics and styles. convert parses the
// html, puts the user agent sheet first and an optional author sheet after it, and passes both to
// dom_to_ir; body wraps a fragment and reduces the result to a shape string, which makes structure
// tests plain string comparisons. Tests that read semantics or styles look their nodes up by role
// and position through nth. The element role, number and class parsers are called directly, with
// no document, and the last two tests build their Dom by hand.
Chapter convert(std::string_view html, std::string_view author_css = "") {
  Dom dom = compiler::tree_sink::parse_html(html);
  std::vector<compiler::css::Stylesheet> sheets;
  sheets.push_back(compiler::css::user_agent_stylesheet());
  if (!author_css.empty()) sheets.push_back(compiler::css::Stylesheet::parse(author_css));
  return compiler::dom_to_ir(dom, sheets);
}

// The body element itself becomes the root node, so the fragment's elements appear directly under
// Root in the returned shape.
std::string body(std::string_view inner, std::string_view author_css = "") {
  return shape(convert("<html><body>" + std::string(inner) + "</body></html>", author_css));
}

// The id of the n-th node (in id order) with the given role.
NodeId nth(const Chapter& c, Role role, int n = 0) {
  for (NodeId id = 0; id < c.nodes.size(); ++id) {
    // The countdown runs on a role match alone, because && skips it otherwise. With n = 1 the
    // first match compares 1 with 0 and leaves n at 0, and the second match returns.
    if (c.nodes[id].role == role && n-- == 0) return id;
  }
  // ADD_FAILURE records the failure without leaving the test, so the caller goes on with node 0,
  // the root, and its later expectations may fail as a consequence.
  ADD_FAILURE() << "no such node";
  return 0;
}

TEST(PellixDomToIr, ElementRoles) {
  struct Case {
    const char* name;
    Role role;
    int level;
  };
  // Names are matched by exact case, so H1 is a plain container. h7 lies past the last heading
  // level, and unknown or empty names fall back to a container of level 0 as well.
  for (const Case& k : {Case{"p", Role::Paragraph, 0}, Case{"h1", Role::Heading, 1}, Case{"h4", Role::Heading, 4},
                        Case{"h6", Role::Heading, 6}, Case{"h7", Role::Container, 0}, Case{"H1", Role::Container, 0},
                        Case{"a", Role::Link, 0}, Case{"abbr", Role::Inline, 0}, Case{"output", Role::Inline, 0},
                        Case{"wbr", Role::Inline, 0}, Case{"th", Role::TableCell, 0},
                        Case{"caption", Role::Caption, 0}, Case{"figcaption", Role::Caption, 0},
                        Case{"pre", Role::CodeBlock, 0}, Case{"dd", Role::DefinitionDescription, 0},
                        Case{"section", Role::Container, 0}, Case{"center", Role::Container, 0},
                        Case{"spanx", Role::Container, 0}, Case{"", Role::Container, 0}}) {
    auto got = compiler::element_role(k.name);
    EXPECT_EQ(got.role, k.role) << k.name;
    EXPECT_EQ(got.level, k.level) << k.name;
  }
}

TEST(PellixDomToIr, UnsignedAttributeAndCodeLanguageParsing) {
  struct Number {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // A plus sign and leading zeros are accepted; a minus sign, a lone sign, a leading space,
  // trailing letters and empty text give no value. 4294967295 is the largest 32-bit value, and one
  // more must be refused rather than wrap round to 0.
  for (const Number& k : {Number{"1", 1}, Number{"0", 0}, Number{"+3", 3}, Number{"007", 7}, Number{"-3", {}},
                          Number{"3a", {}}, Number{"+", {}}, Number{"-", {}}, Number{"", {}}, Number{" 3", {}},
                          Number{"4294967295", 4294967295u}, Number{"4294967296", {}}}) {
    EXPECT_EQ(compiler::parse_unsigned_attribute(k.text), k.value) << k.text;
  }
  struct Lang {
    const char* classes;
    std::optional<std::string_view> language;
  };
  // In the second case the bare language- prefix gives no language, and the lang-c after it is not
  // used instead. The ideographic space U+3000 separates classes too, and languages does not match
  // because the hyphen is part of the prefix.
  for (const Lang& k : {Lang{"hl language-sql x", "sql"}, Lang{"language- lang-c", {}}, Lang{"lang-c", "c"},
                        Lang{"x\u3000language-py", "py"}, Lang{"languages", {}}, Lang{"", {}}}) {
    EXPECT_EQ(compiler::code_language_from_class(k.classes), k.language) << k.classes;
  }
}

TEST(PellixDomToIr, WhiteSpaceBetweenBlocksAndInlines) {
  struct Case {
    const char* inner;
    const char* expected;
  };
  // White space without a line break shrinks to one space and stays, even beside a block, as the
  // fourth case shows. Spaces around words in the same text are left as written, and a span
  // holding nothing but white space keeps a single space.
  for (const Case& k : {
           Case{"<p>a</p>\n  <p>b</p>", "Root(P('a'),P('b'))"},
           Case{"<p><span>\n </span></p>", "Root(P(I(' ')))"},
           Case{"<p><b>a</b>  <i>b</i></p>", "Root(P(I('a'),' ',I('b')))"},
           Case{"<div><b>a</b>  <p>b</p></div>", "Root(C(I('a'),' ',P('b')))"},
           Case{"<p>  words  </p>", "Root(P('  words  '))"},
           // A line break between two words of inline content is their space;
           // at the edges of a block, or next to a block, it goes.
           Case{"<p>\n<b>a</b>\n<!-- c -->\n<i>b</i>\n</p>", "Root(P(I('a'),' ',I('b')))"},
           Case{"<div><b>a</b>\n<p>b</p>\n<i>c</i></div>", "Root(C(I('a'),P('b'),I('c')))"},
           Case{"<p><b>a</b>\n<!-- c -->word</p>", "Root(P(I('a'),' ','word'))"},
       }) {
    EXPECT_EQ(body(k.inner), k.expected) << k.inner;
  }
}

TEST(PellixDomToIr, HiddenElementsAreDroppedWithTheirSubtree) {
  std::string html =
      "<html><head><title>T</title><style>p{}</style></head><body>"
      "<p>shown<script>x()</script></p><div class='gone'><p>hidden</p></div>"
      "<p>a<br class='gone'/>b</p><template><p>t</p></template></body></html>";
  // The author sheet hides just the gone class; the script and template content has to disappear
  // without its help.
  Chapter c = convert(html, ".gone { display: none }");
  // The br stays although its class has display: none, while the div of the same class goes
  // together with its paragraph.
  EXPECT_EQ(shape(c), "Root(P('shown'),P('a',BR,'b'))");
  std::string text;
  c.append_text(0, text);
  // Text is joined with nothing in between: neither the paragraph boundary nor the br adds a space
  // or a newline.
  EXPECT_EQ(text, "shownab");
}

TEST(PellixDomToIr, AttributesRecordedAsSemantics) {
  Chapter c = convert(
      "<html><body>"
      "<p id='p1' title='t' role='doc-x' data-x='y'><a href='n.xhtml#f' epub:type='noteref'>1</a>"
      "<img src='i.png' alt=''/><img src='j.png' alt='J'/><time datetime='2020'>then</time></p>"
      "<ol start='1'><li>a</li></ol><ol start='0'><li>b</li></ol><ol start='+3'><li>c</li></ol>"
      "<ol start='-3'><li>d</li></ol><ul start='5'><li>e</li></ul>"
      "<table><tr><td colspan='1'>a</td><td colspan='2' rowspan='3'>b</td><th>h</th></tr></table>"
      "<div rowspan='2' colspan='2'>x</div>"
      "<pre class='hl language-sql x'>q</pre><code class='lang-c'>c</code><span class='lang-c'>s</span>"
      "<aside epub:type='footnote' id=''>note</aside>"
      "</body></html>");
  const auto& s = c.semantics;
  NodeId p = nth(c, Role::Paragraph);
  EXPECT_EQ(s.id(p), "p1");
  EXPECT_EQ(s.title(p), "t");
  EXPECT_EQ(s.role(p), "doc-x");
  NodeId a = nth(c, Role::Link);
  EXPECT_EQ(s.href(a), "n.xhtml#f");
  EXPECT_EQ(s.epub_type(a), "noteref");
  NodeId img1 = nth(c, Role::Image, 0), img2 = nth(c, Role::Image, 1);
  EXPECT_EQ(s.src(img1), "i.png");
  // An empty alt is not recorded, so here it reads the same as a missing one.
  EXPECT_FALSE(s.alt(img1));
  EXPECT_EQ(s.alt(img2), "J");
  // Inline nodes are counted in id order: the time element is 0, and the code and span further
  // down are 1 and 2.
  EXPECT_EQ(s.datetime(nth(c, Role::Inline)), "2020");

  // A start of 1 is the default and leaves no record, whereas 0 is recorded and must stay distinct
  // from absent. The text +3 reads as 3, -3 does not parse, and a start on an unordered list is
  // ignored.
  EXPECT_FALSE(s.list_start(nth(c, Role::OrderedList, 0)));
  EXPECT_EQ(s.list_start(nth(c, Role::OrderedList, 1)), 0u);
  EXPECT_EQ(s.list_start(nth(c, Role::OrderedList, 2)), 3u);
  EXPECT_FALSE(s.list_start(nth(c, Role::OrderedList, 3)));
  EXPECT_FALSE(s.list_start(nth(c, Role::UnorderedList)));

  NodeId td1 = nth(c, Role::TableCell, 0), td2 = nth(c, Role::TableCell, 1), th = nth(c, Role::TableCell, 2);
  // A span of 1 is likewise the default and is not stored, which leaves the second cell as the one
  // entry in each span table.
  EXPECT_FALSE(s.col_span(td1));
  EXPECT_EQ(s.col_span(td2), 2u);
  EXPECT_EQ(s.row_span(td2), 3u);
  EXPECT_FALSE(s.is_header_cell(td2));
  EXPECT_TRUE(s.is_header_cell(th));
  EXPECT_EQ(s.row_spans.size(), 1u);  // not the div's
  EXPECT_EQ(s.col_spans.size(), 1u);

  // The language class is read on pre and code elements; the same class on a span is ignored.
  EXPECT_EQ(s.code_language(nth(c, Role::CodeBlock)), "sql");
  EXPECT_EQ(s.code_language(nth(c, Role::Inline, 1)), "c");  // the code element
  EXPECT_FALSE(s.code_language(nth(c, Role::Inline, 2)));    // the span

  NodeId aside = nth(c, Role::Aside);
  EXPECT_EQ(s.epub_type(aside), "footnote");
  EXPECT_FALSE(s.id(aside));  // empty values are not recorded
}

TEST(PellixDomToIr, LanguagesComeFromTheHtmlElementAndCloserLangAttributes) {
  Chapter c = convert(
      "<html lang='en'><body lang='de'><p>a</p><p lang='fr'><span>b</span></p>"
      "<p xml:lang='it'>c</p></body></html>");
  NodeId p1 = nth(c, Role::Paragraph, 0), p2 = nth(c, Role::Paragraph, 1), p3 = nth(c, Role::Paragraph, 2);
  NodeId span = nth(c, Role::Inline);
  // The lang on body is passed over: this paragraph gets en from the html element, not de.
  EXPECT_EQ(c.styles[c.nodes[p1].style].language, "en");
  EXPECT_EQ(c.styles[c.nodes[p2].style].language, "fr");
  EXPECT_EQ(c.styles[c.nodes[span].style].language, "fr");
  // The xml:lang attribute has no effect in this markup, so the paragraph keeps the inherited en.
  EXPECT_EQ(c.styles[c.nodes[p3].style].language, "en");
  // Semantics hold an element's own lang attribute, while the style holds the language in force.
  // The span therefore has fr in its style and no lang entry.
  EXPECT_EQ(c.semantics.lang(p2), "fr");
  EXPECT_FALSE(c.semantics.lang(p1));
  EXPECT_FALSE(c.semantics.lang(p3));
  EXPECT_FALSE(c.semantics.lang(span));
  EXPECT_EQ(c.nodes[0].style, 0u);  // the body's own style is not interned
}

TEST(PellixDomToIr, NodesInPreOrderWithInternedStyles) {
  Chapter c = convert("<html><body><h2>T<em>i</em></h2><p>a</p><p>b</p></body></html>");
  EXPECT_EQ(shape(c), "Root(H2('T',I('i')),P('a'),P('b'))");
  // Parents come before their children in pre-order. The loop starts at 1 because the root has no
  // smaller id that could be its parent.
  for (NodeId id = 1; id < c.nodes.size(); ++id) EXPECT_LT(*c.nodes[id].parent, id);
  NodeId p1 = nth(c, Role::Paragraph, 0), p2 = nth(c, Role::Paragraph, 1);
  // Equal styles are interned once, so both paragraphs share one id.
  EXPECT_EQ(c.nodes[p1].style, c.nodes[p2].style);
  EXPECT_EQ(c.nodes[p1].style, 0u);  // display block and nothing else: the default style
  // The first text node is the T inside the heading; it carries the default style, and the bold
  // weight is found on the heading alone.
  EXPECT_EQ(c.nodes[nth(c, Role::Text)].style, 0u);
  const auto& h2 = c.styles[c.nodes[nth(c, Role::Heading)].style];
  EXPECT_EQ(h2.font_weight, 700);
  const auto& em = c.styles[c.nodes[nth(c, Role::Inline)].style];
  EXPECT_EQ(em.font_style, pellix::ir::FontStyle::Italic);
  EXPECT_EQ(em.font_weight, 700);  // inherited from the heading
}

TEST(PellixDomToIr, DocumentWithoutBodyConvertsFromTheDocumentNode) {
  using namespace compiler::tree_sink;
  Dom dom;
  // An HTML parser would supply a missing body, so the tree is put together by hand to leave it
  // out.
  NodeId html = dom.create_element(QualName{Namespace::Html, "html", std::nullopt}, {});
  dom.append(dom.document, html);
  NodeId p = dom.create_element(QualName{Namespace::Html, "p", std::nullopt}, {});
  dom.append(html, p);
  dom.append_text(p, "x");
  std::vector<compiler::css::Stylesheet> sheets;
  sheets.push_back(compiler::css::user_agent_stylesheet());
  // With no body to start from, the document node becomes Root, and the html element shows up as a
  // container below it.
  EXPECT_EQ(shape(compiler::dom_to_ir(dom, sheets)), "Root(C(P('x')))");
}

TEST(PellixDomToIr, DeepNestingNeedsNoNativeStack) {
  using namespace compiler::tree_sink;
  constexpr int kDepth = 50'000;
  Dom dom;
  NodeId html = dom.create_element(QualName{Namespace::Html, "html", std::nullopt}, {});
  dom.append(dom.document, html);
  NodeId parent = dom.create_element(QualName{Namespace::Html, "body", std::nullopt}, {});
  dom.append(html, parent);
  for (int i = 0; i < kDepth; ++i) {
    NodeId div = dom.create_element(QualName{Namespace::Html, "div", std::nullopt}, {});
    dom.append(parent, div);
    // Each div becomes the parent of the next, giving a single chain with the text at its end.
    parent = div;
  }
  dom.append_text(parent, "deep");
  std::vector<compiler::css::Stylesheet> sheets;
  sheets.push_back(compiler::css::user_agent_stylesheet());
  Chapter c = compiler::dom_to_ir(dom, sheets);
  // The root for the body, 50,000 divs and one text node make 50,002 nodes. ASSERT stops the test
  // here if the count is off, before back() is read.
  ASSERT_EQ(c.nodes.size(), kDepth + 2u);
  EXPECT_EQ(c.nodes.back().role, Role::Text);
  // Ids follow pre-order: the body is 0 and the first div is 1, so the innermost div is 50,000.
  EXPECT_EQ(c.nodes.back().parent, kDepth);
  std::string text;
  // Collecting the text has to get through the same 50,000 levels, so it must not recurse per
  // level either.
  c.append_text(0, text);
  EXPECT_EQ(text, "deep");
}

}  // namespace
