/*
 * Builds four books as in-memory importers, along with the images, source documents and metadata
 * they are made from. A chapter model is put together with ChapterBuilder and then moved into the
 * importer by add_chapter, mostly next to source bytes from xhtml_source, so that such a book can
 * be exported from its model or by copying its documents. The books come back as owning pointers,
 * so a test can still change their fields before handing them to a Book. Links, ids, asset paths
 * and table of contents entries refer to each other by plain strings, so renaming one means
 * changing the others too.
 */
#pragma once
// Books built in memory for the writer's tests and the validation run.
#include <memory>
#include <string>

#include "pellix/book.hpp"
#include "pellix/memory_importer.hpp"

namespace pellix_test {

using pellix::ir::NodeId;
using pellix::ir::Role;

inline std::string png_bytes() {
  static const char data[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
      "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01"
      "\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  // The data contains zero bytes, so the length must be passed; the minus one leaves out the
  // terminator that the literal adds.
  return std::string(data, sizeof data - 1);
}

inline std::string gif_bytes() {
  static const char data[] =
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00"
      "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
  return std::string(data, sizeof data - 1);
}

// Builds a chapter node by node.
class ChapterBuilder {
 public:
  pellix::ir::Chapter c;

  // Takes the style before the level, the reverse of push_node, so take care when replacing one
  // call with the other. New nodes go last under their parent, so calls must follow document
  // order.
  NodeId node(Role role, NodeId parent, pellix::ir::StyleId style = 0, std::uint8_t level = 0) {
    auto id = c.push_node(role, level, style, parent);
    c.append_child(parent, id);
    return id;
  }
  NodeId text(NodeId parent, std::string_view s) {
    auto id = node(Role::Text, parent);
    auto [start, len] = c.push_text(s);
    c.nodes[id].text_start = start;
    c.nodes[id].text_len = len;
    return id;
  }
  // Returns the block and not its text node, so that links, images or more text can be added after
  // the first run of text.
  NodeId block(Role role, NodeId parent, std::string_view s, pellix::ir::StyleId style = 0, std::uint8_t level = 0) {
    auto id = node(role, parent, style, level);
    text(id, s);
    return id;
  }
  // The id is an entry in this chapter's own style table and means nothing in another builder;
  // each chapter has to intern its styles again.
  pellix::ir::StyleId style(pellix::ir::ComputedStyle s) { return c.styles.intern(std::move(s)); }
};

// A valid XHTML5 document around `body`, as a source chapter.
inline std::string xhtml_source(std::string_view title, std::string_view body) {
  // Title and body are pasted in without escaping, so the caller must pass text that is already
  // valid XHTML.
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
      "<head><meta charset=\"utf-8\"/><title>";
  s += title;
  s += "</title></head>\n<body>\n";
  s += body;
  s += "\n</body>\n</html>\n";
  return s;
}

// Fills the fields with text that a careless writer would turn into broken XML: markup characters,
// "]]>", a comment opener, control characters and invalid UTF-8.
inline pellix::Metadata hostile_metadata() {
  pellix::Metadata m;
  // A hex escape swallows all the hex digits that follow it, so the space after \x0b is needed to
  // keep the b of "bell" out of it.
  m.title = "Tom & Jerry <2> \"quoted\" 'apos' ]]> \x01\x02\x0b bell\x07 and bad \xff\xfe UTF-8";
  m.authors = {"A. Author\x1f", "B <b>Author</b>", "C & D"};
  m.language = "zh-CN";
  m.identifier = "isbn:978-0-00-000000-0 <&>";
  m.subjects = {"Fiction", "]]><!--"};
  // The first contributor has a sort name and a role; the second has neither, only quotes in the
  // name that need escaping.
  m.contributors = {{"Trans Lator", std::string("Lator, Trans"), std::string("trl")}, {"Ed \"Q\" Itor", {}, {}}};
  m.publisher = "Pub & Co.";
  m.description = "<p>A description with markup</p>\r\n";
  m.date = "2001-02-03";
  m.rights = "\xC2\xA9 Someone";
  m.modified_date = "2020-05-06T07:08:09Z";
  m.title_sort = "Tom and Jerry";
  m.author_sort = "Author, A.";
  // A fractional position, so the writer cannot simply print it as an integer.
  m.collection = pellix::Collection{2.5, "Series 'One'", std::string("series")};
  return m;
}

// Three chapters with headings, shared styles, a nested table of contents,
// images, footnotes, a table, lists, code and hostile metadata. The model and
// the source documents say the same.
inline std::unique_ptr<MemoryImporter> rich_importer() {
  auto imp = std::make_unique<MemoryImporter>();
  imp->meta = hostile_metadata();
  // The metadata alone refers to this image; no chapter shows it. The matching asset is added near
  // the end of the function.
  imp->meta.cover_image = "Images/cover.png";

  pellix::ir::ComputedStyle body_style;
  body_style.text_indent = pellix::ir::Length::em(1.5f);
  body_style.font_family = "Georgia, \"Noto Serif\", serif";
  pellix::ir::ComputedStyle center;
  center.text_align = pellix::ir::TextAlign::Center;
  center.font_weight = 700;

  {  // chapter 1: headings, styled paragraphs, an image, a footnote, a link onward
    ChapterBuilder b;
    auto sp = b.style(body_style), sc = b.style(center);
    auto h = b.node(Role::Heading, 0, sc, 1);
    // Chapter 3 links to this id as "Text/ch1.xhtml#start", so the two must change together.
    b.c.semantics.ids[h] = "start";
    // The surrounding spaces and newline exist in the model only; the source document below has
    // the bare heading.
    b.text(h, "  Chapter One\n");
    // Besides markup characters this holds two control characters that XML 1.0 does not allow. The
    // source document carries the same sentence already escaped and without them, since a copied
    // chapter must be valid as it stands.
    auto p = b.block(Role::Paragraph, 0, "It was a dark & stormy night <really>.\x0b\x1b]]>", sp);
    auto a = b.node(Role::Link, p);
    // A bare fragment points inside the same chapter, here at the footnote whose id is set further
    // down.
    b.c.semantics.hrefs[a] = "#note1";
    b.c.semantics.ids[a] = "ref1";
    b.text(a, "1");
    auto fig = b.node(Role::Figure, 0);
    auto img = b.node(Role::Image, fig);
    b.c.semantics.srcs[img] = "Images/a.png";
    b.c.semantics.alts[img] = "A picture";
    b.block(Role::Caption, fig, "Figure 1");
    auto p2 = b.block(Role::Paragraph, 0, "Go on to ", sp);
    auto next = b.node(Role::Link, p2);
    // Model links and image paths start at the root of the book, while those in the source
    // document are relative to its own folder. The same target is therefore "ch2.xhtml#sec" there,
    // and the image "../Images/a.png".
    b.c.semantics.hrefs[next] = "Text/ch2.xhtml#sec";
    b.text(next, "the next chapter");
    b.node(Role::Break, p2);
    b.text(p2, "end.");
    // The note hangs from the root, away from its reference; only the id and the link tie them
    // together.
    auto note = b.node(Role::Footnote, 0);
    b.c.semantics.ids[note] = "note1";
    b.block(Role::Paragraph, note, "The footnote's text.");
    b.node(Role::Rule, 0);
    // Moving the chapter out empties the builder, so this has to be its last use.
    imp->add_chapter("Text/ch1.xhtml", std::move(b.c),
                     xhtml_source("One", "<h1 id=\"start\">Chapter One</h1>\n<p>It was a dark &amp; stormy night "
                                         "&lt;really&gt;.<a id=\"ref1\" href=\"#note1\">1</a></p>\n"
                                         "<figure><img src=\"../Images/a.png\" alt=\"A picture\"/>"
                                         "<figcaption>Figure 1</figcaption></figure>\n"
                                         "<p>Go on to <a href=\"ch2.xhtml#sec\">the next chapter</a><br/>end.</p>\n"
                                         "<aside id=\"note1\"><p>The footnote's text.</p></aside>\n<hr/>"));
  }
  {  // chapter 2: a table, lists, code, the same paragraph style again
    ChapterBuilder b;
    // The same style values as in chapter 1 but interned anew, which lets a test see whether a
    // writer treats them as one style across chapters.
    auto sp = b.style(body_style);
    auto h = b.block(Role::Heading, 0, "Chapter Two", 0, 2);
    // Target of the link in chapter 1 and of the second table of contents entry.
    b.c.semantics.ids[h] = "sec";
    b.block(Role::Paragraph, 0, "Same style as chapter one.", sp);
    auto table = b.node(Role::Table, 0);
    b.block(Role::Caption, table, "A table");
    // The header row sits in a container while the next row hangs straight from the table, so a
    // writer meets both shapes in one table.
    auto head = b.node(Role::Container, table);
    auto hr = b.node(Role::TableRow, head);
    auto th = b.block(Role::TableCell, hr, "Name");
    b.c.semantics.header_cells[th] = true;
    auto th2 = b.block(Role::TableCell, hr, "Value");
    b.c.semantics.header_cells[th2] = true;
    auto row = b.node(Role::TableRow, table);  // a row straight under the table
    auto td = b.block(Role::TableCell, row, "x");
    // The cell spans both columns, Name and Value. The row span of 1 below equals the HTML default
    // but is stored explicitly.
    b.c.semantics.col_spans[td] = 2;
    b.c.semantics.row_spans[td] = 1;
    auto ol = b.node(Role::OrderedList, 0);
    // The list counts from 3, so the item "three" carries its own number.
    b.c.semantics.list_starts[ol] = 3;
    b.block(Role::ListItem, ol, "three");
    // This item has no text of its own, only a nested list.
    auto li = b.node(Role::ListItem, ol);
    auto ul = b.node(Role::UnorderedList, li);
    b.block(Role::ListItem, ul, "nested");
    auto dl = b.node(Role::DefinitionList, 0);
    b.block(Role::DefinitionTerm, dl, "term");
    b.block(Role::DefinitionDescription, dl, "description");
    auto pre = b.node(Role::CodeBlock, 0);
    b.c.semantics.code_languages[pre] = "cpp";
    // Line breaks and indentation are part of the content here, unlike in a paragraph.
    b.text(pre, "int main() {\n  return 0;\n}");
    auto q = b.node(Role::BlockQuote, 0);
    auto qp = b.block(Role::Paragraph, q, "Quoted ");
    auto em = b.node(Role::Inline, qp);
    b.c.semantics.langs[em] = "fr";
    b.text(em, "texte");
    auto img = b.node(Role::Image, qp);
    b.c.semantics.srcs[img] = "Images/b.gif";
    // An empty alt text that is present differs from a missing one: in HTML it marks the image as
    // decoration.
    b.c.semantics.alts[img] = "";
    imp->add_chapter("Text/ch2.xhtml", std::move(b.c),
                     xhtml_source("Two", "<h2 id=\"sec\">Chapter Two</h2>\n<p>Same style.</p>\n"
                                         "<table><caption>A table</caption><tbody><tr><th>Name</th><th>Value</th>"
                                         "</tr><tr><td colspan=\"2\">x</td></tr></tbody></table>\n"
                                         "<p><img src=\"../Images/b.gif\" alt=\"\"/></p>"));
  }
  {  // chapter 3: no heading, a link back to chapter one
    ChapterBuilder b;
    auto p = b.block(Role::Paragraph, 0, "Back to ");
    auto a = b.node(Role::Link, p);
    b.c.semantics.hrefs[a] = "Text/ch1.xhtml#start";
    b.text(a, "the start");
    imp->add_chapter("Text/ch3.xhtml", std::move(b.c),
                     xhtml_source("Three", "<p>Back to <a href=\"ch1.xhtml#start\">the start</a></p>"));
  }
  imp->add_asset("Images/a.png", png_bytes());
  imp->add_asset("Images/b.gif", gif_bytes());
  imp->add_asset("Images/cover.png", png_bytes());
  // The entries cover a nested fragment in the parent's file, a title that needs escaping, and an
  // empty title whose target lies in another file than its parent's.
  imp->toc_entries = {
      pellix::TocEntry("Chapter One", "Text/ch1.xhtml",
                       {pellix::TocEntry("The note", "Text/ch1.xhtml#note1")}),
      pellix::TocEntry("Chapter Two & 'more'", "Text/ch2.xhtml#sec",
                       {pellix::TocEntry("", "Text/ch3.xhtml")}),
  };
  return imp;
}

// No identifier, no title, no table of contents, one chapter.
inline std::unique_ptr<MemoryImporter> bare_importer() {
  auto imp = std::make_unique<MemoryImporter>();
  imp->add_chapter("only.xhtml", paragraph_chapter("Only text."), xhtml_source("Only", "<p>Only text.</p>"));
  return imp;
}

// Repeated spine items, source-less chapters, assets that repeat chapters,
// folders, the archive's own files and names that cannot be entries.
inline std::unique_ptr<MemoryImporter> messy_importer() {
  auto imp = std::make_unique<MemoryImporter>();
  imp->meta.title = "Messy";
  imp->meta.identifier = "messy-1";
  // By the path rules this becomes "Text/a.xhtml". An asset below has that very name, and the
  // table of contents spells it "Text//a.xhtml", so three spellings meet in one entry.
  imp->add_chapter("/Text\\a.xhtml", paragraph_chapter("a"), xhtml_source("a", "<p>a</p>"));
  imp->add_chapter(std::nullopt, paragraph_chapter("b"), xhtml_source("b", "<p>b</p>"));
  imp->add_chapter(std::nullopt, paragraph_chapter("c"), xhtml_source("c", "<p>c</p>"));
  // The leading ".." parts have nothing to remove and drop out, which leaves "toc.ncx".
  imp->add_chapter("../../toc.ncx", paragraph_chapter("d"), xhtml_source("d", "<p>d</p>"));
  // The spine now has five items over four chapters, in the order 0, 1, 2, 3, 0.
  imp->spine_items.push_back({1, 0});  // chapter 0 again
  // The last two names both normalise to "Images/p.png". Only the first of them gets real image
  // bytes and the other a plain "x", so the result shows which one was kept. The name is turned
  // into a string before comparing because == on two char pointers compares addresses.
  for (const char* p : {"mimetype", "META-INF/container.xml", "Text/a.xhtml", "Text/", "C:/x.png", "",
                        "Images//./p.png", "Images/../Images/p.png"})
    imp->add_asset(p, std::string(p) == "Images//./p.png" ? png_bytes() : std::string("x"));
  imp->toc_entries = {pellix::TocEntry("A", "Text//a.xhtml")};
  return imp;
}

// A chapter nested `depth` containers deep.
inline std::unique_ptr<MemoryImporter> deep_importer(int depth) {
  auto imp = std::make_unique<MemoryImporter>();
  imp->meta.title = "Deep";
  imp->meta.identifier = "deep-1";
  ChapterBuilder b;
  NodeId parent = 0;
  // The new container becomes the parent of the next one. A depth of 0 skips the loop and leaves
  // the paragraph directly under the root.
  for (int i = 0; i < depth; ++i) parent = b.node(Role::Container, parent);
  b.block(Role::Paragraph, parent, "bottom");
  // No source bytes are given, so this chapter's content exists only in the model, and the book is
  // marked as needing a normalized export.
  imp->add_chapter("deep.xhtml", std::move(b.c));
  imp->normalized = true;
  // A nested table of contents, every entry at the one chapter.
  pellix::TocEntry* level = &imp->toc_entries.emplace_back("Level 0", "deep.xhtml");
  // The table of contents stops at 20 levels however deep the chapter is: a depth of 50 gives
  // Level 0 to Level 19. A depth of 0 or 1 still has Level 0, which was added before the loop.
  for (int i = 1; i < std::min(depth, 20); ++i) level = &level->children.emplace_back("Level " + std::to_string(i), "deep.xhtml");
  return imp;
}

}  // namespace pellix_test
