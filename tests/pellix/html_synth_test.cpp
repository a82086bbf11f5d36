// XHTML synthesis: element forms, attributes, indentation and references.
#include <gtest/gtest.h>

#include "export/chapters.hpp"
#include "export/html_synth.hpp"
#include "pellix/sample_books.hpp"

namespace {

using namespace pellix_test;
using namespace pellix::export_::html_synth;

// Renders the chapter and keeps what lies between the body tags, so each case compares only its
// own markup and not the document head. Style ids missing from names get no class attribute, and a
// null links leaves references as the chapter gives them.
std::string body(const pellix::ir::Chapter& c, const ClassNames& names = {}, const Links* links = nullptr) {
  auto doc = write_document(c, names, "t", std::nullopt, links);
  // The 7 is the length of "<body>\n", so the result starts at the first character the chapter
  // itself wrote.
  auto start = doc.xhtml.find("<body>\n") + 7;
  return doc.xhtml.substr(start, doc.xhtml.rfind("</body>") - start);
}

TEST(PellixHtmlSynth, BlockAndInlineForms) {
  struct Case {
    const char* what;
    void (*build)(ChapterBuilder&);
    const char* want;
  };
  const Case cases[] = {
      {"paragraph", [](ChapterBuilder& b) { b.block(Role::Paragraph, 0, "Hi"); }, "<p>\nHi</p>\n"},
      {"paragraph in div",
       [](ChapterBuilder& b) { b.block(Role::Paragraph, b.node(Role::Container, 0), "Hi"); },
       "<div>\n  <p>\nHi  </p>\n</div>\n"},
      {"empty paragraph", [](ChapterBuilder& b) { b.node(Role::Paragraph, 0); }, "<p></p>\n"},
      {"image, rule, break",
       [](ChapterBuilder& b) {
         // Images and breaks are inline content and stay on the paragraph's line, while the rule
         // inside a container gets an indented line of its own.
         auto p = b.node(Role::Paragraph, 0);
         auto i = b.node(Role::Image, p);
         b.c.semantics.srcs[i] = "a.png";
         b.node(Role::Break, p);
         b.node(Role::Rule, b.node(Role::Container, 0));
       },
       "<p>\n<img src=\"a.png\"/><br/></p>\n<div>\n  <hr/>\n</div>\n"},
      {"heading levels",
       [](ChapterBuilder& b) {
         // Levels outside 1 to 6 must still give a valid element: 0 and 7 both become h6, while 1,
         // 5 and 6 keep their number.
         for (std::uint8_t l : {0, 1, 5, 6, 7}) b.block(Role::Heading, 0, "h", 0, l);
       },
       "<h6>\nh</h6>\n<h1>\nh</h1>\n<h5>\nh</h5>\n<h6>\nh</h6>\n<h6>\nh</h6>\n"},
      {"text node with and without text",
       [](ChapterBuilder& b) {
         // A span is kept even with no content when it carries a class. Of the two text nodes, the
         // outer one opens the single span and its child's text joins it, giving "own child".
         auto p = b.node(Role::Paragraph, 0);
         b.node(Role::Text, p, 1);  // empty range: an empty span
         auto t = b.text(p, "own ");
         b.text(t, "child");  // own text, then the child's
       },
       "<p>\n<span class=\"c1\"></span><span>own child</span></p>\n"},
      {"cell attributes after the others",
       [](ChapterBuilder& b) {
         // The attributes are set here in the order colspan, rowspan, id but come out as id,
         // rowspan, colspan, so the writer fixes the order.
         auto cell = b.block(Role::TableCell, b.node(Role::TableRow, b.node(Role::Table, 0)), "x");
         b.c.semantics.col_spans[cell] = 3;
         b.c.semantics.row_spans[cell] = 2;
         b.c.semantics.ids[cell] = "c";
         auto p = b.block(Role::Paragraph, 0, "y");
         b.c.semantics.list_starts[p] = 4;  // only lists carry start
       },
       "<table>\n  <tr>\n    <td id=\"c\" rowspan=\"2\" colspan=\"3\">\nx    </td>\n  </tr>\n</table>\n<p>\ny</p>\n"},
      {"hostile attribute values",
       [](ChapterBuilder& b) {
         // XML 1.0 forbids the control characters 0x01 and 0x0C even as references, so they are
         // dropped while markup characters are escaped.
         auto a = b.block(Role::Link, b.node(Role::Paragraph, 0), "<&>\x01");
         b.c.semantics.titles[a] = "'<>&\"\x0c";
       },
       "<p>\n<a title=\"&#39;&lt;&gt;&amp;&quot;\">&lt;&amp;&gt;</a></p>\n"},
      {"preformatted content unchanged",
       [](ChapterBuilder& b) {
         // Whitespace inside pre is visible to the reader, so the writer may indent the opening
         // tag but adds no newline or indentation up to the closing one.
         auto pre = b.node(Role::CodeBlock, b.node(Role::Container, 0));
         b.text(pre, "a\n  b");
         b.block(Role::Inline, pre, "c");
       },
       "<div>\n  <pre>a\n  b<span>c</span></pre>\n</div>\n"},
  };
  for (const auto& k : cases) {
    ChapterBuilder b;
    // The style registered here is the one the cases reach as style 1, which body is told to name
    // "c1". It must be added before build runs.
    pellix::ir::ComputedStyle s;
    s.font_weight = 700;
    b.style(s);
    k.build(b);
    EXPECT_EQ(body(b.c, {{1, "c1"}}), k.want) << k.what;
  }
}

TEST(PellixHtmlSynth, DocumentHeadAndSources) {
  ChapterBuilder b;
  auto p = b.node(Role::Paragraph, 0);
  // The images use a.png, b.png and a.png again; the sources checked below list the repeated file
  // once.
  for (int i = 0; i < 3; ++i) b.c.semantics.srcs[b.node(Role::Image, p)] = i == 1 ? "b.png" : "a.png";
  auto doc = write_document(b.c, {}, "A 'title'", std::nullopt);
  EXPECT_TRUE(doc.xhtml.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
      "<head>\n  <meta charset=\"utf-8\"/>\n  <title>A &#39;title&#39;</title>\n</head>\n<body>\n"));
  EXPECT_EQ(doc.sources, (std::vector<std::string>{"a.png", "b.png"}));
  pellix::ir::Chapter empty;
  EXPECT_TRUE(write_document(empty, {}, "t", std::nullopt).xhtml.ends_with("<body>\n</body>\n</html>\n"));
}

TEST(PellixHtmlSynth, ReferencesFollowTheChapterToItsNewPlace) {
  // The map goes from a file's path in the book to its name in the output, and "Text" is the
  // directory that relative references start from.
  std::unordered_map<std::string, std::string> files{{"Text/ch2.xhtml", "chapter_1.xhtml"}};
  Links links{"Text", &files};
  struct Case {
    const char* ref;
    const char* text;
    const char* resolved;
  };
  // The text is what gets written and is percent-encoded; resolved is the decoded book path, left
  // empty when the reference names no file in the book. For "../Images/a b.png", leaving Text
  // gives "Images/a b.png", written as "Images/a%20b.png". Surplus ".." steps stop at the root, so
  // "../../../etc/passwd" cannot climb out of the book.
  const Case cases[] = {
      {"#note", "#note", ""},
      {"ch2.xhtml#sec", "chapter_1.xhtml#sec", "Text/ch2.xhtml"},
      {"./ch2.xhtml", "chapter_1.xhtml", "Text/ch2.xhtml"},
      {"../Images/a b.png", "Images/a%20b.png", "Images/a b.png"},
      {"../Images/a%20b.png", "Images/a%20b.png", "Images/a b.png"},
      {"/Images/x.png", "Images/x.png", "Images/x.png"},
      {"../../../etc/passwd", "etc/passwd", "etc/passwd"},
      {"http://example.com/a.png", "http://example.com/a.png", ""},
      {"data:image/png;base64,AA", "data:image/png;base64,AA", ""},
      {"", "", ""},
  };
  for (const auto& k : cases) {
    auto r = rewrite_reference(k.ref, links);
    EXPECT_EQ(r.text, k.text) << k.ref;
    EXPECT_EQ(r.resolved, k.resolved) << k.ref;
  }
}

TEST(PellixHtmlSynth, DeepNestingIsWrittenWithoutRecursionInLinearSize) {
  ChapterBuilder b;
  NodeId parent = 0;
  // At this depth a writer that called itself for each level could exhaust the stack.
  for (int i = 0; i < 50000; ++i) parent = b.node(Role::Container, parent);
  b.text(parent, "bottom");
  std::string out = body(b.c);
  EXPECT_NE(out.find("bottom"), std::string::npos);
  // Allows 140 bytes for each of the 100,000 tag lines: 64 indentation steps of two spaces plus 12
  // for the tag, or 14,000,000 in all. Indentation that grew with every level would need about
  // 5,000,000,000.
  EXPECT_LT(out.size(), 50000u * 2 * (2 * 64 + 12));
}

TEST(PellixChapterTitle, FirstHeadingWithText) {
  {
    ChapterBuilder b;
    b.node(Role::Heading, 0, 0, 1);  // empty
    auto div = b.node(Role::Container, 0);
    // The bytes E3 80 80 are an ideographic space, which must be trimmed like ASCII whitespace.
    // This heading wins over "Later" because the search follows document order into containers,
    // not just the top level.
    b.block(Role::Heading, div, " \xE3\x80\x80Part One\n ", 0, 2);  // inside a container, before the next
    b.block(Role::Heading, 0, "Later", 0, 1);
    EXPECT_EQ(pellix::export_::epub::chapter_title(b.c, "x.html"), "Part One");
  }
  {
    ChapterBuilder b;
    // A heading of nothing but spaces counts as empty, so the title falls back to the given file
    // name.
    b.block(Role::Heading, 0, "   ", 0, 1);
    EXPECT_EQ(pellix::export_::epub::chapter_title(b.c, "x.html"), "x.html");
    EXPECT_EQ(pellix::export_::epub::chapter_title(pellix::ir::Chapter{}, "unknown.xhtml"), "unknown.xhtml");
  }
}

}  // namespace
