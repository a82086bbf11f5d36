// The document model: node links, text, semantics and the book facade.
#include <gtest/gtest.h>

#include <thread>

#include "book_chapters.hpp"
#include "pellix/book.hpp"
#include "ir/chapter.hpp"
#include "pellix/memory_importer.hpp"

namespace {

using pellix::ir::Chapter;
using pellix::ir::Role;

// Creating a node does not put it in its parent's child chain, so append_child must follow. The
// node becomes the last sibling, which means tests have to add nodes in document order.
pellix::ir::NodeId add(Chapter& c, Role role, pellix::ir::NodeId parent, std::uint8_t level = 0) {
  auto id = c.push_node(role, level, 0, parent);
  c.append_child(parent, id);
  return id;
}

// Returns the text node rather than its parent, so a test can hang further children below the
// text.
pellix::ir::NodeId add_text(Chapter& c, pellix::ir::NodeId parent, std::string_view s) {
  auto id = add(c, Role::Text, parent);
  auto [start, len] = c.push_text(s);
  c.nodes[id].text_start = start;
  c.nodes[id].text_len = len;
  return id;
}

TEST(PellixChapter, NewChapterHasOnlyTheRootAndTheDefaultStyle) {
  Chapter c;
  ASSERT_EQ(c.nodes.size(), 1u);
  EXPECT_EQ(c.nodes[0].role, Role::Root);
  EXPECT_FALSE(c.nodes[0].parent);
  EXPECT_EQ(c.nodes[0].style, 0u);
  EXPECT_EQ(c.styles.size(), 1u);
  std::string out;
  c.append_text(0, out);
  // Node 5 does not exist in a new chapter; the walk must add nothing rather than read past the
  // list.
  c.append_text(5, out);
  EXPECT_EQ(out, "");
}

TEST(PellixChapter, AppendChildBuildsTheChainInOrder) {
  Chapter c;
  auto p = add(c, Role::Paragraph, 0);
  auto a = add(c, Role::Inline, p), b = add(c, Role::Inline, p), d = add(c, Role::Inline, p);
  EXPECT_EQ(c.nodes[p].first_child, a);
  EXPECT_EQ(c.nodes[a].next_sibling, b);
  EXPECT_EQ(c.nodes[b].next_sibling, d);
  EXPECT_FALSE(c.nodes[d].next_sibling);
  for (auto id : {a, b, d}) EXPECT_EQ(c.nodes[id].parent, p);
  // Ids outside the list link nothing.
  c.append_child(p, 99);
  // Here the unknown id is the parent, while the call before had it as the child. Node a must keep
  // its place under p.
  c.append_child(99, a);
  EXPECT_FALSE(c.nodes[d].next_sibling);
  // A pass that relinks the chain behind the builder's back is followed.
  c.nodes[b].next_sibling.reset();  // d taken out
  // With d detached, b is the last child of p. The next append has to find that from the links
  // themselves, since a remembered last child would still be d and e would be lost from the chain.
  c.nodes[d].parent.reset();
  auto e = add(c, Role::Inline, p);
  EXPECT_EQ(c.nodes[b].next_sibling, e);
  // Appending the last child again, or a node to itself, makes no cycle.
  c.append_child(p, e);
  c.append_child(e, e);
  EXPECT_FALSE(c.nodes[e].next_sibling);
  EXPECT_FALSE(c.nodes[e].first_child);
}

TEST(PellixChapter, AppendTextIsDocumentOrderWithTextBeforeChildren) {
  Chapter c;
  auto h = add(c, Role::Heading, 0, 1);
  add_text(c, h, "One ");
  auto em = add(c, Role::Inline, h);
  add_text(c, em, "two");
  auto t = add_text(c, h, " three");
  // The child's "!" comes out after its parent's own " three", which fixes the order as own text
  // first, then children.
  add_text(c, t, "!");  // a text node with a child
  std::string out;
  c.append_text(h, out);
  EXPECT_EQ(out, "One two three!");
}

TEST(PellixChapter, DeepNestingAndBadRangesAreSafe) {
  Chapter c;
  pellix::ir::NodeId parent = 0;
  // At 100000 levels a walk that calls itself once per level could exhaust the stack.
  for (int i = 0; i < 100000; ++i) parent = add(c, Role::Container, parent);
  add_text(c, parent, "deep");
  std::string out;
  c.append_text(0, out);
  EXPECT_EQ(out, "deep");
  // A cycle made by a faulty pass ends the walk.
  c.nodes[parent].first_child = 1;
  out.clear();
  c.append_text(0, out);
  // The exact output after a cycle is left open; only its size is bounded. With the root, 100000
  // containers and one text node there are 100002 nodes, so at four bytes a node the limit is
  // 400008 bytes.
  EXPECT_LE(out.size(), 4 * c.nodes.size());

  Chapter t;
  t.push_text("h\xC3\xA9llo");  // é is two bytes
  // The text is six bytes long: h at 0, é at 1 and 2, then l, l and o at 3 to 5. An empty slice at
  // offset 6 is therefore just at the end. In the last case below, 0xFFFFFFFF plus 2 wraps to 1 in
  // 32 bits, so checking the sum alone would accept it.
  EXPECT_EQ(t.text_slice(6, 0), "");
  EXPECT_EQ(t.text_slice(0, 1), "h");
  EXPECT_EQ(t.text_slice(0, 2), "");            // splits é
  EXPECT_EQ(t.text_slice(5, 5), "");            // past the end
  EXPECT_EQ(t.text_slice(0xFFFFFFFFu, 2), "");  // overflows
}

TEST(PellixChapter, SemanticsLookups) {
  Chapter c;
  auto cell = add(c, Role::TableCell, 0);
  c.semantics.header_cells[cell] = true;
  c.semantics.row_spans[cell] = 2;
  c.semantics.hrefs[cell] = "a";
  c.semantics.hrefs[cell] = "b";
  EXPECT_TRUE(c.semantics.is_header_cell(cell));
  // A node with no entry gives a plain default: false for the header flag, and no value for the
  // list start below.
  EXPECT_FALSE(c.semantics.is_header_cell(0));
  EXPECT_EQ(c.semantics.row_span(cell), 2u);
  EXPECT_FALSE(c.semantics.list_start(cell));
  EXPECT_EQ(c.semantics.href(cell), "b");
}

TEST(PellixTocEntry, VeryDeepTableOfContentsIsReleased) {
  pellix::TocEntry root("r", "a.xhtml");
  pellix::TocEntry* cur = &root;
  // Keeping a pointer into a vector works here because each children list receives a single entry,
  // so it never grows again and moves the entry cur points at.
  for (int i = 0; i < 50000; ++i) {
    cur->children.emplace_back("t", "a.xhtml");
    cur = &cur->children.back();
  }
  SUCCEED();  // the destructor must not overflow the stack
}

TEST(PellixBook, OpenChoosesTheReaderByExtension) {
  struct Case {
    const char* path;
    pellix::ErrorKind kind;
    const char* message;
  };
  // The errors have to follow from the name alone. A leading dot does not start an extension, so
  // "dir/.epub" counts as having none, and "book." has an empty one. The upper-case "README.MD"
  // shows that case is ignored.
  const Case cases[] = {
      {"notes.txt", pellix::ErrorKind::Unsupported, "Text and Markdown formats are export-only"},
      {"README.MD", pellix::ErrorKind::Unsupported, "Text and Markdown formats are export-only"},
      {"book", pellix::ErrorKind::InvalidInput, "unknown file format: book"},
      {"dir/.epub", pellix::ErrorKind::InvalidInput, "unknown file format: dir/.epub"},
      {"book.", pellix::ErrorKind::InvalidInput, "unknown file format: book."},
      {"book.pdf", pellix::ErrorKind::InvalidInput, "unknown file format: book.pdf"},
      {"..", pellix::ErrorKind::InvalidInput, "unknown file format: .."},
      {"b.\xff", pellix::ErrorKind::InvalidInput, "unknown file format: b.\xff"},
  };
  for (const auto& k : cases) {
    auto r = pellix::Book::open(k.path);
    ASSERT_FALSE(r) << k.path;
    EXPECT_EQ(r.error().kind, k.kind) << k.path;
    EXPECT_EQ(r.error().message, k.message) << k.path;
  }
  // Known extensions in any case reach their reader (not the format error).
  for (const char* p : {"/nonexistent/book.EPUB", "/nonexistent/book.Epub", "/nonexistent/a.tar.mobi",
                        "/nonexistent/x.azw3", "/nonexistent/x.KFX"}) {
    // Opening still fails because the files do not exist, so the test can only check that the
    // failure is not about the format.
    auto r = pellix::Book::open(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.find("unknown file format"), std::string::npos) << p;
  }
}

TEST(PellixBook, ChaptersAreCompiledOnceAndShared) {
  auto imp = std::make_unique<pellix_test::MemoryImporter>();
  imp->add_chapter("a.xhtml", pellix_test::paragraph_chapter("hello"));
  // Ownership moves into the book on the next line; this pointer stays usable for reading the
  // counter while the book lives.
  auto* raw = imp.get();
  pellix::Book book(std::move(imp));
  auto a = pellix::load_chapter(book, 0);
  auto b = pellix::load_chapter(book, 0);
  ASSERT_TRUE(a && b);
  // Comparing addresses shows that both calls share one chapter object, not two equal copies.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(raw->chapter_loads, 1);
  for (int i = 0; i < 2; ++i) {
    auto bad = pellix::load_chapter(book, 7);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, pellix::ErrorKind::NotFound);
  }
  // One load of chapter 0 plus two failed loads of chapter 7 make 3. A failure is not remembered,
  // so a later call asks the importer again.
  EXPECT_EQ(raw->chapter_loads, 3);
  // Concurrent first loads all succeed and agree.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ASSERT_TRUE(pellix::load_chapter(book, 0)); });
  // The threads hold the book by reference, so they must finish before it goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(book.requires_normalized_export());
  EXPECT_EQ(book.source_id(0), "a.xhtml");
  EXPECT_FALSE(book.source_id(1));
}

}  // namespace
