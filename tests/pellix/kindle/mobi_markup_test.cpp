// MOBI6 markup made into XHTML: position anchors and the HTML5 re-serialiser.
#include <gtest/gtest.h>

#include <string>

#include "mobi/filepos_anchors.hpp"
#include "mobi/xhtml_repair.hpp"

namespace {

using namespace pellix::mobi;

// Exercises the two steps that turn MOBI6 markup into XHTML. The first collects the numbers in
// filepos links and puts an empty anchor with a matching id at each byte offset; the second parses
// the text as HTML and writes it back as well-formed XML. The tests feed short literal documents
// and mostly look for expected fragments in the result instead of comparing all of it. Two small
// converters carry text between the byte vectors of the anchor and well-formedness functions and
// the strings of the repair.
std::vector<std::uint8_t> markup_bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string markup_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(FileposAnchors, TargetsAreCollectedAndAnchored) {
  // The link's start tag covers bytes 3 to 24, so its own target, 20, falls inside it. The second
  // link has a quoted number, which is not collected.
  std::string t = "<p><a filepos=0000000020>go</a></p><p>target</p><a filepos=\"7\">q</a>";
  auto targets = collect_filepos_targets(t);
  EXPECT_EQ(targets, (std::vector<std::uint64_t>{20}));
  // Offset 20 lies inside the link's start tag: its anchor goes before it.
  auto out = markup_text(insert_filepos_anchors(markup_bytes(t), {20, 20, 3, 1000, 0}));
  // The offsets were passed unsorted, with 20 twice and 1000 far beyond the 68 bytes of text.
  // Offset 0 still gets its anchor in front of everything.
  EXPECT_EQ(out.find("<a id=\"filepos0\"></a><p>"), 0u) << out;
  // Offset 3 is exactly where the link's tag starts and 20 is moved back to that same place, so
  // both anchors stand there in ascending order.
  EXPECT_NE(out.find("<p><a id=\"filepos3\"></a><a id=\"filepos20\"></a><a filepos"), std::string::npos) << out;
  // The closing quote in the search keeps the link's own filepos=0000000020 from matching, so
  // equal first and last positions mean a single anchor.
  EXPECT_EQ(out.find("filepos20\""), out.rfind("filepos20\"")) << "one anchor per offset";
  // An offset past the end is not dropped: its anchor is appended after the last byte.
  EXPECT_TRUE(out.ends_with("<a id=\"filepos1000\"></a>")) << out;
  // The anchor never lands inside a tag.
  auto at = out.find("<a id=\"filepos20\"></a>");
  ASSERT_NE(at, std::string::npos);
  // The anchor for 20 is 22 characters long, so this is the character right after it, which must
  // open a tag.
  EXPECT_EQ(out[at + 22], '<') << out;
}

TEST(FileposAnchors, OverflowingNumbersAreNoTargets) {
  // Twenty-three nines do not fit in 64 bits; the number has to be rejected, not wrapped to some
  // other offset.
  EXPECT_TRUE(collect_filepos_targets("filepos=99999999999999999999999").empty());
  EXPECT_TRUE(collect_filepos_targets("filepos=").empty());
}

TEST(XhtmlRepair, MobiMarkupBecomesWellFormedXhtml) {
  // One document gathers the MOBI6 habits handled by the repair: unquoted attributes, unclosed
  // paragraphs, Mobipocket tags, links with and without a target, and a control character.
  std::string mobi =
      "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=0000000001 /></guide></head>"
      "<body><p align=\"center\" width=\"0pt\" height=\"1em\"><font size=\"+1\"><b>Title & more</b></font>"
      "<mbp:pagebreak/><p>Unclosed <i>italic<p>next&nbsp;one<br>"
      "<a href=\"#filepos5\">dead</a><a id=\"filepos9\"></a><a href=\"#filepos9\">live</a>"
      "<img recindex=\"00001\"><img src=\"images/image_0000.jpg\" width=\"10\" height=\"1em\">"
      "<li>stray</li><b><div>block in bold</div></b><mbp:pagebreak/><script>x()</script>\x01</body></html>";
  auto r = repair_to_xhtml(mobi, "Book & Co");
  ASSERT_TRUE(r) << r.error().message;
  const std::string& x = *r;
  EXPECT_TRUE(is_well_formed_xml(markup_bytes(x))) << x;
  EXPECT_TRUE(x.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=")) << x;
  EXPECT_NE(x.find("<title>Book &amp; Co</title>"), std::string::npos);
  // The align attribute becomes a style, the width and height of the paragraph go, and the font
  // element is reduced to a plain span without its size.
  EXPECT_NE(x.find("<p style=\"text-align: center\"><span><b>Title &amp; more</b></span>"), std::string::npos) << x;
  EXPECT_EQ(x.find("guide"), std::string::npos);
  EXPECT_EQ(x.find("reference"), std::string::npos);
  EXPECT_EQ(x.find("mbp:"), std::string::npos);
  EXPECT_EQ(x.find("script"), std::string::npos);
  // XML predefines no nbsp entity, so the character itself must be written, here as its two UTF-8
  // bytes.
  EXPECT_NE(x.find("next\xC2\xA0one<br/>"), std::string::npos) << x;
  EXPECT_NE(x.find("<a>dead</a>"), std::string::npos) << "a link to no id loses its href: " << x;
  EXPECT_NE(x.find("<a href=\"#filepos9\">live</a>"), std::string::npos) << x;
  EXPECT_EQ(x.find("recindex"), std::string::npos) << "an image without a source is left out";
  // A plain number is kept as width while the height in em is dropped, and an empty alt is added.
  EXPECT_NE(x.find("<img src=\"images/image_0000.jpg\" width=\"10\" alt=\"\"/>"), std::string::npos) << x;
  // The i element was never closed, so the HTML parser opens it again inside the later blocks;
  // that is why the stray item's text is italic.
  EXPECT_NE(x.find("<div><i>stray</i></div>"), std::string::npos) << "a list item outside a list: " << x;
  // A b element may not hold a block in XHTML, so it turns into a div that carries the weight as a
  // style.
  EXPECT_NE(x.find("<div style=\"font-weight: bold\"><div>block in bold</div></div>"), std::string::npos) << x;
  EXPECT_NE(x.find("<div style=\"page-break-before: always\"></div>"), std::string::npos) << x;
  // XML 1.0 forbids this control character even as a reference, so it must not survive.
  EXPECT_EQ(x.find('\x01'), std::string::npos);
}

TEST(XhtmlRepair, DuplicateIdsAreWrittenOnce) {
  auto r = repair_to_xhtml("<p id=\"a\">1</p><p id=\"a\">2</p><p id=\"9bad\">3</p>", "");
  ASSERT_TRUE(r);
  // The first element keeps a repeated id and the later one loses it; an id that starts with a
  // digit is no XML name and is dropped too.
  EXPECT_NE(r->find("<p id=\"a\">1</p><p>2</p><p>3</p>"), std::string::npos) << *r;
  // An empty title argument is replaced by a fixed word.
  EXPECT_NE(r->find("<title>Untitled</title>"), std::string::npos);
}

TEST(XhtmlRepair, DeepNestingIsRefusedWithoutRecursion) {
  std::string deep;
  // At this depth a walk that recursed once per element could exhaust the stack; the repair must
  // return an error instead.
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  auto r = repair_to_xhtml(deep, "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Chapter markup is nested too deeply");
  std::string ok;
  // The 500 levels show that the limit leaves room for ordinary deep nesting.
  for (int i = 0; i < 500; ++i) ok += "<div>";
  EXPECT_TRUE(repair_to_xhtml(ok, "t"));
}

TEST(XhtmlRepair, WellFormedness) {
  EXPECT_TRUE(is_well_formed_xml(markup_bytes("<?xml version=\"1.0\"?><html><body/></html>")));
  EXPECT_FALSE(is_well_formed_xml(markup_bytes("<html><body><p>open</body></html>")));
  // Without a DTD the nbsp entity is undeclared, which makes the document ill-formed although its
  // tags match.
  EXPECT_FALSE(is_well_formed_xml(markup_bytes("<html>&nbsp;</html>")));
  EXPECT_FALSE(is_well_formed_xml(markup_bytes("")));
}

}  // namespace

namespace {

TEST(XhtmlRepair, SvgAndMathKeepTheirNamespacesAndCase) {
  std::string html =
      "<p id=\"t\">Cover <svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "viewBox=\"0 0 60 90\" preserveAspectRatio=\"xMidYMid meet\" onload=\"x()\"><linearGradient id=\"g\" "
      "gradientUnits=\"userSpaceOnUse\"/><image width=\"60\" height=\"90\" xlink:href=\"images/image_0000.png\"/>"
      "<a xlink:href=\"javascript:x()\"><text x=\"1\" y=\"2\" xml:space=\"preserve\">A &amp; B</text></a>"
      "<script>x()</script><foreignObject><p id=\"lost\">html</p></foreignObject></svg></p>"
      "<math><mi>x</mi><msup><mi>y</mi><mn>2</mn></msup><annotation-xml encoding=\"text/html\"><b>q</b>"
      "</annotation-xml></math><a href=\"#lost\">gone</a><a href=\"#g\">kept</a>";
  // The id "lost" sits inside the foreignObject, which is removed with its content, so the link to
  // it must lose its href; the gradient's id survives and so does its link.
  auto r = repair_to_xhtml(html, "t");
  ASSERT_TRUE(r) << r.error().message;
  const std::string& x = *r;
  EXPECT_TRUE(is_well_formed_xml(markup_bytes(x))) << x;
  for (const char* want :
       {"<p id=\"t\">Cover <svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "viewBox=\"0 0 60 90\" preserveAspectRatio=\"xMidYMid meet\">",
        "<linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\"/>",
        "<image width=\"60\" height=\"90\" xlink:href=\"images/image_0000.png\"/>",
        "<a><text x=\"1\" y=\"2\" xml:space=\"preserve\">A &amp; B</text></a></svg></p>",
        "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"", "<mi>x</mi><msup><mi>y</mi><mn>2</mn></msup></math>",
        "<a>gone</a>", "<a href=\"#g\">kept</a>"})
    EXPECT_NE(x.find(want), std::string::npos) << want << "\n" << x;
  // Searching for bare words catches leftovers in names, values and text alike; "lost" would also
  // reveal a surviving link to the removed id.
  for (const char* gone : {"script", "onload", "javascript", "foreignObject", "lost", "annotation"})
    EXPECT_EQ(x.find(gone), std::string::npos) << gone << "\n" << x;
}

}  // namespace

namespace {

TEST(XhtmlRepair, TextAndAttributesAreEscaped) {
  // The HTML parser has already replaced the characters XML forbids.
  struct Case {
    // The second case puts U+FFFF beside U+FF01, which starts with the same byte but is allowed
    // and must stay; the third ends in the middle of a UTF-8 sequence.
    std::string in, out;
  } cases[] = {
      {"a < b & c > d \"q\"", "a &lt; b &amp; c &gt; d \"q\""},
      {"bell\x07 \xEF\xBF\xBF \xEF\xBC\x81 kept", "bell\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBC\x81 kept"},
      {"end \xEF", "end \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The single-quoted attribute holds a bare double quote, which must come out escaped there,
    // while quotes in running text stay as they are.
    auto r = repair_to_xhtml("<p title='x\"y&amp;'>" + c.in + "</p>", "t");
    ASSERT_TRUE(r);
    EXPECT_NE(r->find("<p title=\"x&quot;y&amp;\">" + c.out + "</p>"), std::string::npos) << c.in << "\n" << *r;
  }
}

}  // namespace
