// KFX books with tables, emphasis, images the book cannot give, page-template
// and position targets, a missing section, no reading order and text that
// expands past its bound: the chapters, the written EPUB and the command-line
// converter's report.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "import/kfx_importer.hpp"
#include "kfx_builder.hpp"
#include "pellix/book.hpp"
#include "pellix/export_epub.hpp"
#include "pellix/zip_reader.hpp"
#include "support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace pellix_test::kfx;
using pellix::ir::Role;
namespace fs = std::filesystem;
namespace kfx = pellix::import::kfx;

// A failed parse is recorded with its message and then returned as null, so each test asserts on
// the pointer before it uses the book.
std::unique_ptr<kfx::KfxImporter> parse_features(const Bytes& file) {
  auto r = kfx::parse(pellix::io::ByteSource::from_bytes(file));
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? std::move(*r) : nullptr;
}

// The nodes of a role in the chapter's tree, in document order.
std::vector<pellix::ir::NodeId> with_role(const pellix::ir::Chapter& c, Role r) {
  // The walk starts at node 0, the root of the chapter's tree, and keeps its own stack instead of
  // recursing.
  std::vector<pellix::ir::NodeId> out, stack{0};
  while (!stack.empty()) {
    auto n = stack.back();
    stack.pop_back();
    if (c.nodes[n].role == r) out.push_back(n);
    std::vector<pellix::ir::NodeId> kids;
    for (auto k = c.nodes[n].first_child; k; k = c.nodes[*k].next_sibling) kids.push_back(*k);
    // Children go on in reverse so that the first child is popped next: for A then B the stack
    // receives B, A, and A's whole subtree is visited before B. Pushed in plain order, the result
    // would no longer be in document order.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

std::string text_under(const pellix::ir::Chapter& c, pellix::ir::NodeId n) {
  std::string out;
  c.append_text(n, out);
  return out;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before a caller opens the file or starts the converter.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The book converted through the library's front door: the archive's files
// by name, and what the book said it left out.
struct Converted {
  std::map<std::string, std::string> files;
  std::vector<std::string> warnings;
};

// Goes by way of a real file in a temporary directory, exports into memory and unpacks the archive
// again, so the checks see what a reader of the EPUB would get.
Converted convert_features(const Bytes& file) {
  testing_support::TempDir dir;
  write_bytes(dir.path() / "book.kfx", file);
  Converted out;
  auto book = pellix::Book::open(dir.path() / "book.kfx");
  EXPECT_TRUE(book) << (book ? "" : book.error().message);
  // A book that does not open gives an empty result, so the test goes on to fail on its missing
  // content instead of dereferencing an error.
  if (!book) return out;
  std::ostringstream epub;
  auto r = pellix::export_::epub::export_epub({}, *book, epub);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  for (auto& e : pellix_test::read_zip(epub.str())) out.files[e.name] = e.data;
  // Read after the export, so that warnings raised while chapters and images are being written are
  // included.
  out.warnings = book->warnings();
  return out;
}

// Checks the same table twice, first in the chapter's tree and then in the written XHTML.
TEST(KfxFeatures, TableRowsHoldCellsAndTheHeaderRowHeaderCells) {
  auto book = parse_features(build_book(feature_book_spec()));
  ASSERT_TRUE(book);
  auto c = book->load_chapter(0);
  ASSERT_TRUE(c) << c.error().message;
  auto rows = with_role(*c, Role::TableRow);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> cells;
  for (auto row : rows)
    for (auto k = c->nodes[row].first_child; k; k = c->nodes[*k].next_sibling) {
      EXPECT_EQ(c->nodes[*k].role, Role::TableCell) << text_under(*c, *k);
      // Packs the header flag and the text into one string, so the single comparison below covers
      // the order, the kind and the content of the cells.
      cells.push_back((c->semantics.is_header_cell(*k) ? "th:" : "td:") + text_under(*c, *k));
    }
  // Three rows of two cells. The last one reads as a bare "td:" because it holds the image and no
  // text.
  EXPECT_EQ(cells, (std::vector<std::string>{"th:Name", "th:Value", "td:a", "td:1", "td:b", "td:"}));
  // The image in the last cell sits inside it.
  auto images = with_role(*c, Role::Image);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(c->nodes[*c->nodes[images[0]].parent].role, Role::TableCell);

  auto epub = convert_features(build_book(feature_book_spec()));
  // Looking up a missing name in the map gives an empty string. The two positive searches reject
  // that; the negative one after them would pass on it.
  const std::string& xhtml = epub.files["OEBPS/chapter_0.xhtml"];
  EXPECT_TRUE(std::regex_search(xhtml, std::regex("<th>\\s*Name\\s*</th>"))) << xhtml;
  EXPECT_TRUE(std::regex_search(xhtml, std::regex("<td>\\s*a\\s*</td>"))) << xhtml;
  // A paragraph or division directly inside a row would be content that never got its cell.
  EXPECT_FALSE(std::regex_search(xhtml, std::regex("<tr>\\s*<(p|div)"))) << xhtml;
}

TEST(KfxFeatures, WhatSitsInATableOutsideARowGetsARowAndACell) {
  using T = ItemSpec::Type;
  BookSpec spec;
  ItemSpec table{.type = T::Table};
  // This item lacks both a row and a cell, while the one after it has a row and lacks only the
  // cell, so the two kinds of wrapping are tested side by side.
  table.children.push_back({.type = T::Text, .text = "loose", .heading = 2});
  table.children.push_back({.type = T::TableRow, .children = {{.type = T::Text, .text = "in a row"}}});
  spec.chapters = {{"c0", {std::move(table)}}};
  auto book = parse_features(build_book(spec));
  ASSERT_TRUE(book);
  auto c = book->load_chapter(0);
  ASSERT_TRUE(c);
  auto rows = with_role(*c, Role::TableRow);
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> cells;
  for (auto cell : with_role(*c, Role::TableCell)) {
    // The text is pushed only after this check, so cells.size() is still the index of the current
    // cell: cell 0 must be a direct child of row 0, and cell 1 of row 1.
    EXPECT_EQ(c->nodes[cell].parent, rows[cells.size()]);
    cells.push_back(text_under(*c, cell));
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"loose", "in a row"}));
  ASSERT_EQ(with_role(*c, Role::Heading).size(), 1u);  // inside its cell
}

TEST(KfxFeatures, AStyleEventsOwnStyleEmphasisesItsWords) {
  auto book = parse_features(build_book(feature_book_spec()));
  ASSERT_TRUE(book);
  auto c = book->load_chapter(0);
  ASSERT_TRUE(c) << c.error().message;
  std::map<std::string, pellix::ir::ComputedStyle> spans;
  // Keyed by the text of the span, so two spans with equal text would overwrite each other. The
  // three looked up below have different words.
  for (auto n : with_role(*c, Role::Inline)) spans[text_under(*c, n)] = c->styles.styles()[c->nodes[n].style];
  // Presence is asserted first because the lookups below would otherwise insert a default style
  // and compare against that.
  ASSERT_TRUE(spans.contains("bold"));
  ASSERT_TRUE(spans.contains("italic"));
  ASSERT_TRUE(spans.contains("words"));
  EXPECT_EQ(spans["bold"].font_weight, 700);
  EXPECT_EQ(spans["italic"].font_style, pellix::ir::FontStyle::Italic);
  // Only what applies within a line: the weight, not the margin.
  EXPECT_EQ(spans["words"].font_weight, 700);
  EXPECT_TRUE(spans["words"].margin_top.is_auto());

  auto epub = convert_features(build_book(feature_book_spec()));
  const std::string& xhtml = epub.files["OEBPS/chapter_0.xhtml"];
  std::smatch m;
  // The class name is the exporter's choice, so the test captures it from the span and then looks
  // for its rule in the stylesheet.
  ASSERT_TRUE(std::regex_search(xhtml, m, std::regex("<span class=\"([^\"]+)\">bold</span>"))) << xhtml;
  const std::string& css = epub.files["OEBPS/style.css"];
  auto rule = css.find("." + m[1].str());
  ASSERT_NE(rule, std::string::npos) << css;
  // Only the stretch from the selector to its closing brace is searched, so a bold declaration in
  // a later rule does not count.
  EXPECT_NE(css.substr(rule, css.find('}', rule) - rule).find("font-weight: bold"), std::string::npos) << css;
}

TEST(KfxFeatures, AnImageTheBookCannotGiveKeepsItsAlternativeText) {
  auto book = parse_features(build_book(feature_book_spec()));
  ASSERT_TRUE(book);
  auto c = book->load_chapter(0);
  ASSERT_TRUE(c);
  // Each alternative text stands where its image stood, as a paragraph.
  std::vector<std::string> paragraphs;
  for (auto p : with_role(*c, Role::Paragraph)) paragraphs.push_back(text_under(*c, p));
  EXPECT_EQ(paragraphs, (std::vector<std::string>{"Some bold and italic words here.", "Jump to the notes.", "A lost map",
                                                  "An unlocated figure"}));
  // The image that does have media stays an image and does not turn into a paragraph.
  ASSERT_EQ(with_role(*c, Role::Image).size(), 1u);
  EXPECT_EQ(c->semantics.src(with_role(*c, Role::Image)[0]), "shown.png");

  auto epub = convert_features(build_book(feature_book_spec()));
  const std::string& xhtml = epub.files["OEBPS/chapter_0.xhtml"];
  EXPECT_EQ(xhtml.find("nowhere"), std::string::npos);
  // The closing quote matters: the alternative text "An unlocated figure" rightly stays in the
  // page, and only an attribute value ending in the name would match here.
  EXPECT_EQ(xhtml.find("unlocated\""), std::string::npos);
  EXPECT_TRUE(epub.files.contains("OEBPS/shown.png"));
  EXPECT_NE(std::find(epub.warnings.begin(), epub.warnings.end(),
                      "Left out image nowhere: the book holds no media for it"),
            epub.warnings.end());
}

TEST(KfxFeatures, TargetsLandOnTheirChapterAndItem) {
  auto book = parse_features(build_book(feature_book_spec()));
  ASSERT_TRUE(book);
  // Page-template ids open their section's chapter; a target no chapter
  // holds leaves the entry without one.
  auto toc = book->toc();
  ASSERT_EQ(toc.size(), 4u);
  EXPECT_EQ(toc[0].href, "c0");
  EXPECT_EQ(toc[1].href, "c2");
  // An entry without a target of its own keeps an empty href, yet its child is still resolved.
  EXPECT_EQ(toc[2].href, "");
  EXPECT_EQ(toc[2].children.at(0).href, "c2#pos1016");
  EXPECT_EQ(toc[3].href, "");
  ASSERT_EQ(book->landmarks().size(), 1u);
  EXPECT_EQ(book->landmarks()[0].href, "c2");
  // A direct position link lands on its item, which carries the id.
  auto c0 = book->load_chapter(0);
  ASSERT_TRUE(c0);
  auto links = with_role(*c0, Role::Link);
  ASSERT_EQ(links.size(), 1u);
  // Inside the book a link names the chapter and the item's id. The export below turns the chapter
  // part into a file name and keeps the fragment, so "c2#pos1017" becomes
  // "chapter_2.xhtml#pos1017".
  EXPECT_EQ(c0->semantics.href(links[0]), "c2#pos1017");
  auto c2 = book->load_chapter(2);
  ASSERT_TRUE(c2);
  auto paragraphs = with_role(*c2, Role::Paragraph);
  ASSERT_EQ(paragraphs.size(), 1u);
  EXPECT_EQ(c2->semantics.id(paragraphs[0]), "pos1017");

  auto epub = convert_features(build_book(feature_book_spec()));
  EXPECT_NE(epub.files["OEBPS/chapter_0.xhtml"].find("href=\"chapter_2.xhtml#pos1017\""), std::string::npos);
  const std::string& nav = epub.files["OEBPS/nav.xhtml"];
  EXPECT_NE(nav.find("<a href=\"chapter_0.xhtml\">Tables</a>"), std::string::npos) << nav;
  EXPECT_NE(nav.find("<a href=\"chapter_2.xhtml\">Notes</a>"), std::string::npos) << nav;
  // The navigation page writes a label without a target as a span, since there is nothing to link
  // to.
  EXPECT_NE(nav.find("<span>Lost</span>"), std::string::npos) << nav;
  EXPECT_EQ(nav.find("Lost leaf"), std::string::npos) << nav;
  // The label's navPoint opens where its first sub-entry does.
  const std::string& ncx = epub.files["OEBPS/toc.ncx"];
  auto lost = ncx.find("<text>Lost</text>");
  ASSERT_NE(lost, std::string::npos) << ncx;
  // Both searches start at the label. Equal offsets mean that the first content element after it
  // is the one with this target, not merely that such an element occurs somewhere later.
  EXPECT_EQ(ncx.find("<content src=\"chapter_2.xhtml#pos1016\"/>", lost), ncx.find("<content src=", lost)) << ncx;
  EXPECT_NE(epub.files["OEBPS/content.opf"].find(">2025-02-03T00:00:00Z<"), std::string::npos);
}

TEST(KfxFeatures, AMissingSectionLeavesANoticeAndTheRestOfTheBook) {
  auto book = parse_features(build_book(feature_book_spec()));
  ASSERT_TRUE(book);
  auto gone = book->load_chapter(1);
  // The load itself succeeds: a section that cannot be resolved yields a chapter holding only the
  // notice, and the cause goes to the warnings.
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_EQ(text_under(*gone, 0), "This part of the book could not be read.");
  // The warning counts chapters from 1, so index 1 is reported as chapter 2, while the file names
  // in the EPUB count from 0.
  EXPECT_EQ(book->take_warnings(), (std::vector<std::string>{"Left out chapter 2: Could not resolve section: gone"}));

  auto epub = convert_features(build_book(feature_book_spec()));
  EXPECT_NE(epub.files["OEBPS/chapter_1.xhtml"].find("could not be read"), std::string::npos);
  EXPECT_NE(epub.files["OEBPS/chapter_2.xhtml"].find("The notes end here."), std::string::npos);
}

TEST(KfxFeatures, ABookWithNothingToReadIsRefused) {
  BookSpec spec;
  // Metadata alone is not enough. With no chapters the parse fails as a whole instead of returning
  // a book of zero chapters.
  spec.metadata = {{"title", "Empty"}};
  auto r = kfx::parse(pellix::io::ByteSource::from_bytes(build_book(spec)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The book has nothing to read: its reading order names no section");
}

// A chapter of `refs` items all pointing at one string of `length` bytes.
BookSpec expanding_book(std::size_t chapters, std::size_t refs, std::size_t length) {
  BookSpec b;
  for (std::size_t k = 0; k < chapters; ++k) {
    ChapterSpec ch{"c" + std::to_string(k), {}};
    // Only this first item carries the string; the ones after it refer back to it. The file
    // therefore grows by a small reference per item, while the chapter's text grows by the full
    // length. A count of 0 still gives this one item.
    ch.items.push_back({.type = ItemSpec::Type::Text, .text = std::string(length, 'x')});
    for (std::size_t i = 1; i < refs; ++i) ch.items.push_back({.type = ItemSpec::Type::Text, .reuse_text = true});
    b.chapters.push_back(std::move(ch));
  }
  b.landmarks = false;
  return b;
}

TEST(KfxFeatures, TextPastItsBoundEndsTheConversion) {
  // Under the floors the bounds are a multiple of the file's size.
  EXPECT_EQ(kfx::TextLimits::for_file_size(1000).chapter, 32u << 20);
  // Above the floors the book's bound is 16 times the file: 100 MiB allows 1600 MiB.
  EXPECT_EQ(kfx::TextLimits::for_file_size(100u << 20).book, 1600u << 20);
  struct Case {
    const char* name;
    std::size_t chapters, refs;
    const char* message;  // of the last chapter's load; empty: all load
  };
  // Each reference expands to 100 bytes, against bounds of 1000 for a chapter and 2000 for the
  // book. The first case makes 400 bytes per chapter and 800 in all. The second makes 1200 in one
  // chapter. In the third each chapter has 900 and passes alone, but the total goes from 1800 to
  // 2700 on the third load.
  const Case cases[] = {
      {"within both", 2, 4, ""},
      {"a chapter past its bound", 1, 12, "Text too large: chapter c0 expands to more than 1000 bytes"},
      {"the book past its bound", 3, 9, "Text too large: the book expands to more than 2000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto book = parse_features(build_book(expanding_book(c.chapters, c.refs, 100)));
    ASSERT_TRUE(book);
    // Replaced after parsing and before any load, because the bounds are applied as chapters are
    // loaded.
    book->text_limits = {1000, 2000};
    // Starts as an error only because it needs a value; each load overwrites it, so the result
    // that is judged is that of the last chapter.
    pellix::Result<pellix::ir::Chapter> last = std::unexpected(pellix::Error::other(""));
    for (pellix::ChapterId id = 0; id < c.chapters; ++id) last = book->load_chapter(id);
    if (!*c.message) {
      EXPECT_TRUE(last) << last.error().message;
    } else {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.error().message, c.message);
    }
  }
}

// A file that cannot be opened reads as an empty string, so a missing error file shows up as a
// failed comparison.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KfxFeatures, TheConverterSaysWhatItLeftOutAndRefusesAnExpansionBomb) {
  const fs::path tool = fs::path(ZINTH_BIN_DIR) / "pellix_convert";
  if (!fs::exists(tool)) GTEST_SKIP() << "pellix_convert is not built";
  testing_support::TempDir dir;
  auto run = [&](const char* name, const Bytes& file) {
    write_bytes(dir.path() / (std::string(name) + ".kfx"), file);
    // The paths are quoted for the shell, and standard error goes to a file beside the output so
    // the messages can be compared afterwards.
    std::string cmd = tool.string() + " '" + (dir.path() / name).string() + ".kfx' '" +
                      (dir.path() / name).string() + ".epub' 2>'" + (dir.path() / name).string() + ".err'";
    return std::system(cmd.c_str());
  };
  // Converted, with the left-out chapter and image on standard error.
  EXPECT_EQ(run("features", build_book(feature_book_spec())), 0);
  const std::string said = read_text(dir.path() / "features.err");
  EXPECT_NE(said.find("warning: Left out chapter 2: Could not resolve section: gone\n"), std::string::npos) << said;
  EXPECT_NE(said.find("warning: Left out image nowhere: the book holds no media for it\n"), std::string::npos) << said;
  // A cut-short book: the image whose media was cut off is said too.
  BookBuilder cut(feature_book_spec());
  auto container = cut.container();
  // Moves the raw media to the end and keeps the order of everything else, so that the cut below
  // falls in image bytes and leaves the records that the text needs whole.
  std::stable_partition(container.entities.begin(), container.entities.end(),
                        [](const Entity& e) { return e.type != pellix::kfx::sym::bc_raw_media; });
  auto truncated = build_container(container);
  truncated.resize(truncated.size() - 10);
  // Losing an image's media is not fatal: the converter still reports success.
  EXPECT_EQ(run("truncated", truncated), 0);
  const std::string cut_said = read_text(dir.path() / "truncated.err");
  EXPECT_NE(cut_said.find("warning: Left out image shown: the book holds no media for it\n"), std::string::npos)
      << cut_said;
  // 10,000 references to a 100 KB string: refused, and nothing left behind.
  const Bytes bomb = build_book(expanding_book(1, 10000, 100000));
  // The file stays under 400,000 bytes although its text would expand to 10,000 times 100,000, a
  // billion bytes. At this size the chapter's bound is its floor of 32 MiB, the 33554432 in the
  // message.
  ASSERT_LT(bomb.size(), 400000u);
  EXPECT_NE(run("bomb", bomb), 0);
  EXPECT_EQ(read_text(dir.path() / "bomb.err"), "Text too large: chapter c0 expands to more than 33554432 bytes\n");
  // Matching the start of the name also catches a partial output written under a longer name, such
  // as one with a temporary suffix.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("bomb.epub")) << e.path();
}

}  // namespace
