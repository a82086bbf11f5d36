// Parsing chapter markup into the DOM arena: tree construction as the HTML
// standard repairs it, ids and classes, namespaces, and the element view.
#include <gtest/gtest.h>

#include <string>

#include "compiler/dom.hpp"
#include "compiler/tree_sink.hpp"
#include "compiler/white_space.hpp"
#include "pellix/compiler/dom_dump.hpp"

namespace pellix::compiler::tree_sink {
namespace {

using test::dump_dom;

// One row of the table below. The name appears only in failure messages.
struct TreeCase {
  const char* name;
  const char* html;
  const char* expected;  // the whole document's dump
};

TEST(ParseHtml, TreeConstruction) {
  // The inputs leave out tags on purpose, and the expected trees show html, head, body and tbody
  // filled in. Text placed directly in a table moves in front of it, so the z after y gives "yz".
  // Outside svg, noscript holds raw text, which is why its &amp; is not resolved. In the misnested
  // row, </b> arrives while p is open, so p gets its own copy of b around the 2 and the 3 stays
  // outside it.
  const TreeCase cases[] = {
      {"empty text gets html, head and body", "", "<html><head></head><body></body></html>"},
      {"doctype first", "<!DOCTYPE html><p>x", "<!DOCTYPE html><html><head></head><body><p>\"x\"</p></body></html>"},
      {"comments around the doctype keep their places", "<!--a--><!DOCTYPE html><!--b--><p>",
       "<!--a--><!DOCTYPE html><!--b--><html><head></head><body><p></p></body></html>"},
      {"doctype text inside an earlier comment does not move it", "<!--<!DOCTYPE x>--><!--c--><!DOCTYPE html>",
       "<!--<!DOCTYPE x>--><!--c--><!DOCTYPE html><html><head></head><body></body></html>"},
      {"comments anywhere", "<!--a--><html><!--b--><body><p>x<!--c-->y</p></body></html><!--d-->",
       "<!--a--><html><!--b--><head></head><body><p>\"x\"<!--c-->\"y\"</p></body></html><!--d-->"},
      {"text in a table before the first row is fostered before the table",
       "<table>ab<tr><td>c</td></tr></table>",
       "<html><head></head><body>\"ab\"<table><tbody><tr><td>\"c\"</td></tr></tbody></table></body></html>"},
      {"fostered text merges with the text already before the table", "<p>x</p>y<table>z<tr><td>c",
       "<html><head></head><body><p>\"x\"</p>\"yz\"<table><tbody><tr><td>\"c\"</td></tr></tbody></table>"
       "</body></html>"},
      {"character data and references make one text node", "<p>a&amp;b&#x41;c</p>",
       "<html><head></head><body><p>\"a&bAc\"</p></body></html>"},
      {"template content becomes the template's children", "<template><p>t</p></template>",
       "<html><head><template><p>\"t\"</p></template></head><body></body></html>"},
      {"noscript in the head holds its markup as text", "<head><noscript><p>x</p>&amp;</noscript></head>",
       "<html><head><noscript>\"<p>x</p>&amp;\"</noscript></head><body></body></html>"},
      {"noscript in the body holds its markup as text", "<p>a</p><noscript><b>y</b></noscript>",
       "<html><head></head><body><p>\"a\"</p><noscript>\"<b>y</b>\"</noscript></body></html>"},
      {"noscript after the head goes into the body", "<head></head><noscript>a</noscript>",
       "<html><head></head><body><noscript>\"a\"</noscript></body></html>"},
      {"empty noscript has no child", "<body><noscript></noscript>",
       "<html><head></head><body><noscript></noscript></body></html>"},
      {"noscript whose text holds the stand-in's end tag", "<body><noscript></noembed>x</noscript>y",
       "<html><head></head><body><noscript>\"</noembed>x\"</noscript>\"y\"</body></html>"},
      {"noscript inside svg is an ordinary foreign element", "<svg><noscript><g/></noscript></svg>",
       "<html><head></head><body><svg:svg><svg:noscript><svg:g></svg:g></svg:noscript></svg:svg></body></html>"},
      {"misnested formatting is repaired", "<b>1<p>2</b>3</p>",
       "<html><head></head><body><b>\"1\"</b><p><b>\"2\"</b>\"3\"</p></body></html>"},
      {"leading U+FEFF is discarded", "\xEF\xBB\xBFx", "<html><head></head><body>\"x\"</body></html>"},
      {"svg names and attributes keep their case",
       "<svg viewbox=\"0 0 1 1\"><clippath/><foreignobject><p>x</p></foreignobject></svg>",
       "<html><head></head><body><svg:svg viewBox=\"0 0 1 1\"><svg:clipPath></svg:clipPath>"
       "<svg:foreignObject><p>\"x\"</p></svg:foreignObject></svg:svg></body></html>"},
      {"foreign attributes get their prefixes", "<svg xmlns:xlink=\"u\" xlink:href=\"h\" xml:lang=\"en\" xmlns=\"s\"/>",
       "<html><head></head><body><svg:svg xmlns:xlink=\"u\" xlink:href=\"h\" xml:lang=\"en\" xmlns=\"s\">"
       "</svg:svg></body></html>"},
      {"cdata in foreign content is text", "<math><mi><![CDATA[a<b]]></mi></math>",
       "<html><head></head><body><math:math><math:mi>\"a<b\"</math:mi></math:math></body></html>"},
      {"cdata followed by text in a fostered integration point",
       "<table><math><mi><![CDATA[x&amp;]]>z</mi></math></table>",
       "<html><head></head><body><math:math><math:mi>\"x&amp;z\"</math:mi></math:math><table></table></body></html>"},
      {"cdata in html content is a bogus comment", "<p><![CDATA[x]]>y",
       "<html><head></head><body><p><!--[CDATA[x]]-->\"y\"</p></body></html>"},
  };
  for (const TreeCase& c : cases) {
    const Dom dom = parse_html(c.html);
    EXPECT_EQ(dump_dom(dom), c.expected) << c.name;
    // The dump reads the tree downward only. This check covers parent, prev_sibling and
    // last_child, so a wrong back link fails even when the text matches.
    EXPECT_EQ(test::link_fault(dom), "") << c.name;
  }
}

TEST(ParseHtml, DocumentNodeAndDoctype) {
  const Dom empty = parse_html("");
  // The document is node 0, which is also where dump_dom starts by default.
  EXPECT_EQ(empty.document, 0u);
  ASSERT_EQ(empty.children(empty.nodes[0].first_child).size(), 1u);

  const Dom dom = parse_html(R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd"><p>)");
  // A doctype is an ordinary first child of the document, and its name, public id and system id
  // are kept apart. The two ASSERTs guard the dereferences that follow.
  const Node* first = dom.node(dom.nodes[0].first_child);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->doctype(), nullptr);
  EXPECT_EQ(first->doctype()->name, "html");
  EXPECT_EQ(first->doctype()->public_id, "-//W3C//DTD XHTML 1.1//EN");
  EXPECT_EQ(first->doctype()->system_id, "x.dtd");
}

TEST(ParseHtml, IdsAndIdIndex) {
  const Dom dom = parse_html(R"(<p id="x">1</p><p id="x">2</p><p id="y" id="z">3</p>)");
  // children takes the first node of a chain, not the parent, hence first_child.
  const auto ps = dom.children(dom.nodes[*dom.find_element("body")].first_child);
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(dom.element(ps[0])->id, "x");
  EXPECT_EQ(dom.element(ps[1])->id, "x");
  // Both elements keep the id x, but the index has room for one node per id, and the later element
  // replaces the earlier.
  EXPECT_EQ(dom.id_index.at("x"), ps[1]);
  EXPECT_EQ(dom.element(ps[2])->id, "y");  // the tokenizer drops a repeated attribute

  // A fostered element stands first in the tree but its start tag came last.
  const Dom fostered = parse_html("<table><tr><td id=a></td></tr><div id=a>x</div></table>");
  // The td was opened first, and the div was then moved in front of the table. The index still
  // gives the div, so it follows the order of start tags and not the order in the tree.
  const NodeId div = *fostered.find_element("div");
  EXPECT_EQ(fostered.id_index.at("a"), div);
}

TEST(ParseHtml, ClassesSplitAtUnicodeWhiteSpace) {
  // The literal is split before b because b is a hex digit and would be read as part of the \xA0
  // escape. U+00A0 and U+2003 separate class names here just as the tab does.
  const Dom dom = parse_html("<p class=\" a\xC2\xA0" "b \t c\xE2\x80\x83 \">");
  const ElementData* p = dom.element(*dom.find_element("p"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->classes, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ParseHtml, SecondBodyTagAddsAttributesButNotIdOrClasses) {
  const Dom dom = parse_html(R"(<body class="x"><p><body id="b" class="y" lang="en">)");
  const NodeId body = *dom.find_element("body");
  const ElementData* e = dom.element(body);
  // The class attribute comes from the first tag; id and lang are added behind it in source order.
  // The repeated class is ignored, so the class list stays at x.
  ASSERT_EQ(e->attributes.size(), 3u);
  EXPECT_EQ(e->attributes[1].name.local, "id");
  EXPECT_EQ(e->attributes[2].value, "en");
  // The id field and the index are set when an element is created, so an attribute added later
  // shows up in the attribute list only.
  EXPECT_FALSE(e->id.has_value());
  EXPECT_EQ(e->classes, std::vector<std::string>{"x"});
  EXPECT_FALSE(dom.id_index.contains("b"));

  // The implied html element gets a later html tag's id as an attribute only.
  const Dom html = parse_html("<p>x<html id=z>");
  // attr reads the attribute list, whereas the next line reads the id field, which stays unset.
  EXPECT_EQ(html.attr(*html.find_element("html"), "id"), "z");
  EXPECT_FALSE(html.element(*html.find_element("html"))->id.has_value());
}

TEST(ParseHtml, AdoptionAgencyClonesKeepIdAndClasses) {
  // The </b> comes while p is still open, so p is moved out of b and a copy of b is put inside p
  // around the t. Both copies carry the id y, and the index names the one created last.
  const Dom dom = parse_html("<b class=k id=y><p>t</b>u");
  const NodeId p = *dom.find_element("p");
  const NodeId clone = dom.nodes[p].first_child;
  ASSERT_NE(dom.element(clone), nullptr);
  EXPECT_EQ(dom.element(clone)->classes, std::vector<std::string>{"k"});
  EXPECT_EQ(dom.element(clone)->id, "y");
  EXPECT_EQ(dom.id_index.at("y"), clone);
}

TEST(DomReading, LookupsThroughMissingNodes) {
  const Dom dom = parse_html("<!--x--><p lang=en>a</p>");
  EXPECT_EQ(dom.node(NO_NODE), nullptr);
  EXPECT_EQ(dom.node(static_cast<NodeId>(dom.nodes.size())), nullptr);
  // A node without children can thus hand its first_child straight to children without a check.
  EXPECT_TRUE(dom.children(NO_NODE).empty());
  EXPECT_FALSE(dom.element_ref(0).has_value());  // the document is no element
  const NodeId p = *dom.find_element("p");
  EXPECT_EQ(dom.attr(p, "lang"), "en");
  EXPECT_FALSE(dom.attr(p, "title").has_value());
  EXPECT_FALSE(dom.attr(dom.nodes[p].first_child, "lang").has_value());  // a Text node
  EXPECT_FALSE(dom.find_element("table").has_value());
  const NodeId body = *dom.find_element("body");
  EXPECT_EQ(dom.nodes[body].parent, *dom.find_element("html"));
}

TEST(ElementView, NavigationSkipsNonElements) {
  const Dom dom = parse_html("<div><p id=a>x</p> text <!--c--><p id=b></p></div>");
  const ElementRef a = *dom.element_ref(dom.id_index.at("a"));
  const ElementRef b = *dom.element_ref(dom.id_index.at("b"));
  // The text and the comment between the two paragraphs are stepped over.
  EXPECT_EQ(a.next_sibling_element(), b);
  EXPECT_EQ(b.prev_sibling_element(), a);
  EXPECT_FALSE(a.prev_sibling_element().has_value());
  EXPECT_FALSE(b.next_sibling_element().has_value());
  EXPECT_EQ(a.parent_element()->local_name(), "div");
  EXPECT_EQ(a.id(), "a");
  EXPECT_EQ(a.name_space(), Namespace::Html);

  const ElementRef html = *dom.element_ref(*dom.find_element("html"));
  // The parent of html is the document node, which is no element, so there is no parent element
  // and html counts as the root.
  EXPECT_FALSE(html.parent_element().has_value());
  EXPECT_TRUE(html.is_root());
  EXPECT_FALSE(a.is_root());
}

TEST(ElementView, EmptinessAndLinks) {
  // A comment and white space leave e1 empty, while e3 is not empty because it holds an element,
  // even one without content. A link is an a element with an href attribute: an empty href is
  // enough for l1, l2 has only a name, and l3 is a b element.
  const Dom dom = parse_html(
      "<p id=e1><!--c--> \n</p><p id=e2>a</p><p id=e3><span></span></p><p id=e4>\xC2\xA0</p>"
      "<a id=l1 href=''>x</a><a id=l2 name=n>y</a><b id=l3 href=x>z</b>");
  // Each id used below must be present in the markup, because at throws for a missing key.
  auto view = [&](const char* id) { return *dom.element_ref(dom.id_index.at(id)); };
  EXPECT_TRUE(view("e1").is_empty());
  EXPECT_FALSE(view("e2").is_empty());
  EXPECT_FALSE(view("e3").is_empty());
  EXPECT_TRUE(view("e4").is_empty());  // a no-break space is white space
  EXPECT_TRUE(view("l1").is_link());
  EXPECT_FALSE(view("l2").is_link());
  EXPECT_FALSE(view("l3").is_link());
}

TEST(ElementView, AttributesByNamespace) {
  const Dom dom = parse_html(R"(<svg><a id=s xlink:href="h" href="plain" class="c d"></a></svg>)");
  const ElementRef a = *dom.element_ref(dom.id_index.at("s"));
  EXPECT_EQ(a.name_space(), Namespace::Svg);
  // Without a second argument the lookup finds the plain href, although xlink:href stands before
  // it in the tag. That order is also why the search across namespaces below returns "h".
  EXPECT_EQ(a.attribute("href"), "plain");
  EXPECT_EQ(a.attribute("href", Namespace::XLink), "h");
  EXPECT_EQ(a.attribute("href", std::nullopt), "h");  // the first in any namespace
  EXPECT_FALSE(a.attribute("title").has_value());
  EXPECT_TRUE(a.has_class("d"));
  // has_class compares against single class names, so a string with a space in it matches nothing.
  EXPECT_FALSE(a.has_class("c d"));
  EXPECT_EQ(namespace_from_url(namespace_url(Namespace::XLink)), Namespace::XLink);
  EXPECT_FALSE(namespace_from_url("urn:other").has_value());
}

// ---- the sink's operations, on a hand-built arena ----

class Sink : public ::testing::Test {
 protected:
  // The new element is in the arena but not in the tree; it shows up in a dump only after a test
  // has inserted it.
  NodeId element(std::string_view name, std::vector<Attribute> attrs = {}) {
    return sink.create_element(QualName{Namespace::Html, name, std::nullopt}, std::move(attrs));
  }
  std::string dump() { return test::dump_dom(sink.dom()); }

  // gtest builds a new fixture object for each test, so no nodes carry over from one test to the
  // next.
  TreeSink sink;
};

TEST_F(Sink, AppendMergesTextButInsertBeforeDoesNot) {
  const NodeId div = element("div");
  sink.append_child(sink.document(), div);
  sink.append_child(div, "a");
  // The last child of div is a text node, so "b" is added to it and the two become "ab".
  sink.append_child(div, "b");
  const NodeId p = element("p");
  sink.append_child(div, p);
  // "c" stays a node of its own although "ab" stands right before the insertion point, and "d"
  // does the same after it.
  sink.insert_before(p, "c");
  sink.insert_before(p, "d");
  EXPECT_EQ(dump(), R"(<div>"ab""c""d"<p></p></div>)");
  EXPECT_EQ(test::link_fault(sink.dom()), "");
}

TEST_F(Sink, FosterInsert) {
  const NodeId body = element("body");
  sink.append_child(sink.document(), body);
  const NodeId table = element("table");
  sink.append_child(body, table);
  // The table has a parent, so the text goes right before the table; body is only the fallback.
  sink.foster_insert(table, body, "x");
  sink.foster_insert(table, body, "y");  // merges with the text before the table
  const NodeId span = element("span");
  sink.foster_insert(table, body, span);
  // The span now stands between "xy" and the table, so "z" has no text to join and starts a new
  // node.
  sink.foster_insert(table, body, "z");
  const NodeId loose = element("table");  // no parent: the fallback takes it
  sink.foster_insert(loose, body, "w");
  // The "w" sits after the first table because the fallback appends at the end of body. The loose
  // table itself stays outside the tree.
  EXPECT_EQ(dump(), R"(<body>"xy"<span></span>"z"<table></table>"w"</body>)");
  EXPECT_EQ(test::link_fault(sink.dom()), "");
}

TEST_F(Sink, AddMissingAttributesComparesTheWholeName) {
  const NodeId e = element("html", {{"1", {Namespace::None, "id", std::nullopt}},
                                    {"h", {Namespace::XLink, "href", std::string_view("xlink")}}});
  // A name counts as present only if its namespace matches too. The id and the xlink:href exist,
  // so "2" and "q" are dropped, while the plain href is new, as is class. Two attributes plus two
  // make four.
  sink.add_missing_attributes(e, {{"2", {Namespace::None, "id", std::nullopt}},
                                  {"p", {Namespace::None, "href", std::nullopt}},
                                  {"q", {Namespace::XLink, "href", std::string_view("xlink")}},
                                  {"c", {Namespace::None, "class", std::nullopt}}});
  const ElementData& data = *sink.dom().element(e);
  ASSERT_EQ(data.attributes.size(), 4u);
  EXPECT_EQ(data.attributes[2].value, "p");
  EXPECT_EQ(data.attributes[3].value, "c");
  EXPECT_EQ(data.id, "1");
  // The added class attribute does not fill the class list, which matches what a second body tag
  // does in the parser test above.
  EXPECT_TRUE(data.classes.empty());
  const NodeId text = sink.dom().create_text("t");
  sink.add_missing_attributes(text, {{"x", {Namespace::None, "id", std::nullopt}}});  // dropped
  EXPECT_EQ(sink.dom().element(text), nullptr);
}

TEST_F(Sink, DetachAndMoveChildren) {
  const NodeId a = element("a");
  const NodeId b = element("b");
  sink.append_child(sink.document(), a);
  sink.append_child(sink.document(), b);
  NodeId kids[3];
  for (NodeId& k : kids) {
    k = element("i");
    sink.append_child(a, k);
  }
  // Takes out the middle child, so its two neighbours must be linked to each other.
  sink.detach(kids[1]);
  EXPECT_EQ(dump(), "<a><i></i><i></i></a><b></b>");
  sink.append_child(kids[0], kids[1]);  // a detached node can be appended again
  // kids[1] now hangs below kids[0] and leaves the tree together with it. The later dump shows the
  // nested i still in place after kids[0] is appended again.
  sink.detach(kids[0]);
  sink.detach(kids[2]);
  EXPECT_EQ(dump(), "<a></a><b></b>");
  sink.append_child(a, kids[0]);
  sink.append_child(a, kids[2]);
  sink.append_child(b, "t");
  // The children go behind the "t" that b already has and keep their order.
  sink.move_children(a, b);
  EXPECT_EQ(dump(), R"(<a></a><b>"t"<i><i></i></i><i></i></b>)");
  EXPECT_EQ(test::link_fault(sink.dom()), "");
  sink.move_children(b, NO_NODE);  // no new parent: the children are only unlinked
  EXPECT_EQ(dump(), "<a></a><b></b>");
  EXPECT_EQ(test::link_fault(sink.dom()), "");
}

TEST_F(Sink, NamesAndDoctype) {
  const NodeId text = sink.dom().create_text("t");
  // A node that is not an element answers with an empty name and no namespace, so callers need not
  // test the node type first.
  EXPECT_EQ(sink.element_name(text).local, "");
  EXPECT_EQ(sink.element_name(text).ns, Namespace::None);
  const NodeId e = element("td");
  EXPECT_EQ(sink.element_name(e).local, "td");
  // The contents of an element are the element itself, with no separate fragment, which fits the
  // parser test where template content becomes the template's children.
  EXPECT_EQ(sink.template_contents(e), e);
  sink.append_doctype("html", "", "");
  EXPECT_EQ(dump(), "<!DOCTYPE html>");
  Dom dom = sink.finish();
  // The four are the document, the text, the td and the doctype. The text and the td were not
  // inserted anywhere, yet they stay in the arena.
  EXPECT_EQ(dom.nodes.size(), 4u);
}

TEST(WhiteSpace, UnicodeWhiteSpaceOverUtf8) {
  // U+3000 at the front and U+0085 with the tab at the end are trimmed; the space between a and b
  // stays.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\xC2\x85\t"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not White_Space
  // U+1680 and U+202F stand side by side and still give no empty piece between them. The literals
  // are split so that the letters b and c are not read as hex digits.
  EXPECT_EQ(split_white_space("a\xE2\x80\xA8" "b\xE1\x9A\x80\xE2\x80\xAF" "c"),
            (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_white_space(" \n ").empty());
  // An empty text has no character that could fail the test, so it counts as white space.
  EXPECT_TRUE(is_all_white_space(""));
  EXPECT_FALSE(is_all_white_space(" \xFF "));  // a malformed byte is not white space
}

}  // namespace
}  // namespace pellix::compiler::tree_sink
