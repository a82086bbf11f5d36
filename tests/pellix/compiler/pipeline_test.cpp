// The chapter compile as the importers run it: the stylesheet pre-pass, the
// loading of linked sheets through the importer, decoding and compiling, and
// the resolution of references against the chapter's path.
#include <gtest/gtest.h>

#include "compiler/pipeline.hpp"
#include "pellix/memory_importer.hpp"

namespace {

using namespace pellix;
using pellix_test::MemoryImporter;

// Records every path the compile asks for.
class RecordingImporter : public MemoryImporter {
 public:
  // Requests in the order they were made, with repeats kept, so a test can check both the order
  // and the number of loads.
  std::vector<std::string> asked;
  Result<Bytes> load_asset(const std::filesystem::path& path) override {
    // Logged before the base class looks the path up, so a request for an asset that does not
    // exist is recorded too. The missing-sheet test depends on this.
    asked.push_back(path.string());
    return MemoryImporter::load_asset(path);
  }
};

// Head and body are pasted in as they are, without escaping, so callers can pass whole elements,
// and raw bytes in any encoding.
std::string page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

// The first node of a role in node order.
std::optional<ir::NodeId> first_of(const ir::Chapter& c, ir::Role role) {
  // Node ids are indexes into the node list, so counting up from 0 finds the lowest id with the
  // role.
  for (ir::NodeId i = 0; i < c.nodes.size(); ++i)
    if (c.nodes[i].role == role) return i;
  return std::nullopt;
}

std::string text_of(const ir::Chapter& c) {
  std::string out;
  // Starting at node 0 gathers the text of the whole chapter.
  c.append_text(0, out);
  return out;
}

// Two chapters with the same tree, text, styles and attributes.
void expect_same_chapter(const ir::Chapter& a, const ir::Chapter& b) {
  // The size check must be fatal, because the loop indexes both lists with the same i. It ends
  // this helper, not the test that called it.
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    const auto &x = a.nodes[i], &y = b.nodes[i];
    // Styles are compared here by their number in each chapter's style table. Equal numbers mean
    // equal styles only because the tables themselves are compared after the loop.
    EXPECT_TRUE(x.parent == y.parent && x.first_child == y.first_child && x.next_sibling == y.next_sibling &&
                x.role == y.role && x.level == y.level && x.style == y.style &&
                a.node_text(ir::NodeId(i)) == b.node_text(ir::NodeId(i)))
        << "node " << i;
  }
  EXPECT_EQ(a.styles.styles(), b.styles.styles());
  EXPECT_EQ(a.semantics.hrefs, b.semantics.hrefs);
  EXPECT_EQ(a.semantics.srcs, b.semantics.srcs);
  EXPECT_EQ(a.semantics.ids, b.semantics.ids);
}

TEST(PellixPipeline, LoadRawErrorIsReturnedUnchanged) {
  RecordingImporter imp;
  imp.add_chapter("OEBPS/c.xhtml", {}, page("<link rel=\"stylesheet\" href=\"a.css\">", ""));
  // The chapter must have been added first, since the flag sits on the stored entry. It makes the
  // load of this chapter fail.
  imp.chapters[0].fails = true;
  auto r = compiler::load_chapter(imp, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(r.error().message, "Chapter 0 not found");
  // The page does link a sheet, so an empty log shows that the compile stopped at the failed
  // chapter and did not go on to its sheets.
  EXPECT_TRUE(imp.asked.empty());
}

TEST(PellixPipeline, LinkedSheetsComeBeforeStyleElements) {
  RecordingImporter imp;
  // The style element stands first in the document, the link later; at equal
  // specificity the style element still wins.
  imp.add_chapter("OEBPS/Text/c1.xhtml", {},
                  page("<style>p { color: #00ff00 }</style><link rel=\"stylesheet\" href=\"../Styles/a.css\">",
                       "<p>Words</p>"));
  // The sheet sets two properties and the style element overrides one of them. The colour
  // therefore tells which source won, while the italic tells whether this sheet was applied at
  // all.
  imp.add_asset("OEBPS/Styles/a.css", std::string("p { color: #ff0000; font-style: italic }"));
  auto ch = compiler::load_chapter(imp, 0);
  ASSERT_TRUE(ch) << ch.error().message;
  // The chapter lies in OEBPS/Text, so "../Styles/a.css" leaves Text and becomes
  // OEBPS/Styles/a.css before the importer sees it.
  EXPECT_EQ(imp.asked, std::vector<std::string>{"OEBPS/Styles/a.css"});
  auto p = first_of(*ch, ir::Role::Paragraph);
  ASSERT_TRUE(p);
  const auto& style = ch->styles[ch->nodes[*p].style];
  ASSERT_TRUE(style.color);
  EXPECT_EQ(*style.color, (ir::Color{0, 255, 0, 255}));
  EXPECT_EQ(style.font_style, ir::FontStyle::Italic);  // the linked sheet applied too
}

TEST(PellixPipeline, AMissingSheetIsSkippedSilently) {
  const std::string body = "<h1>Title</h1><p class=\"x\">Text <b>bold</b></p><img src=\"../Images/a.png\"/>";
  RecordingImporter with_link, without;
  // No asset is added to either importer, so the request for gone.css has nothing to find. The
  // second chapter is the same page without the link and serves as the yardstick.
  with_link.add_chapter("OEBPS/Text/c1.xhtml", {},
                        page("<link rel=\"stylesheet\" href=\"../Styles/gone.css\"><style>.x{font-style:italic}</style>", body));
  without.add_chapter("OEBPS/Text/c1.xhtml", {}, page("<style>.x{font-style:italic}</style>", body));
  auto a = compiler::load_chapter(with_link, 0);
  auto b = compiler::load_chapter(without, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(with_link.asked, std::vector<std::string>{"OEBPS/Styles/gone.css"});
  expect_same_chapter(*a, *b);
  // The body holds a single image, so the first entry of the map is the one wanted. It also shows
  // that sources are still rewritten after a sheet has failed to load.
  EXPECT_EQ(a->semantics.srcs.begin()->second, "OEBPS/Images/a.png");
}

TEST(PellixPipeline, SheetPathsFollowTheSourcePath) {
  const std::string html = page("<link rel=\"stylesheet\" href=\"styles/a.css\">"
                                "<link rel=\"stylesheet\" href=\"styles/a.css\">",
                                "<p><a href=\"#filepos12\">x</a><img src=\"images/image_00001.jpg\"/></p>");
  // A book whose chapters have no folder: the paths stay as written.
  RecordingImporter flat;
  flat.add_chapter("content.html", {}, html);
  auto ch = compiler::load_chapter(flat, 0);
  ASSERT_TRUE(ch);
  EXPECT_EQ(flat.asked, (std::vector<std::string>{"styles/a.css", "styles/a.css"}));  // loaded twice
  EXPECT_EQ(ch->semantics.hrefs.begin()->second, "#filepos12");
  EXPECT_EQ(ch->semantics.srcs.begin()->second, "images/image_00001.jpg");
  // No source path: hrefs go to the importer unchanged and nothing is rewritten.
  RecordingImporter sourceless;
  // This href would change if it were resolved: "./" would vanish and the leading ".." would be
  // dropped. Finding it untouched in the log shows that the step was skipped.
  sourceless.add_chapter(std::nullopt, {}, page("<link rel=\"stylesheet\" href=\"../x/./a.css\">",
                                                "<img src=\"../i.png\"/>"));
  auto s = compiler::load_chapter(sourceless, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(sourceless.asked, std::vector<std::string>{"../x/./a.css"});
  EXPECT_EQ(s->semantics.srcs.begin()->second, "../i.png");
}

TEST(PellixPipeline, DecodesTheChapterBytes) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  // Valid UTF-8 wins over the declared encoding, as the first case shows. Bytes that are not UTF-8
  // are read as windows-1252, where 0x93 and 0x94 are curly quotes, even under an iso-8859-1
  // label. The UTF-16 case gives its length because the literal contains zero bytes that would
  // otherwise end it: 2 bytes of mark plus 8 characters of 2 bytes make 18.
  std::vector<Case> cases = {
      {"UTF-8 with a Latin-1 declaration", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><p>caf\xC3\xA9</p>",
       "caf\xC3\xA9"},
      {"windows-1252 by declaration", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><p>\x93q\x94</p>",
       "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"windows-1252 without declaration", "<p>caf\xE9</p>", "caf\xC3\xA9"},
      {"UTF-16LE mark", std::string("\xFF\xFE<\0p\0>\0\xE9\0<\0/\0p\0>\0", 18), "\xC3\xA9"},
      {"UTF-8 mark", "\xEF\xBB\xBF<p>x</p>", "x"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> b(c.bytes.begin(), c.bytes.end());
    // No sheets are passed and no importer is involved, so the result depends on the decoding and
    // the markup alone.
    auto ch = compiler::compile_bytes(b, {});
    EXPECT_EQ(text_of(ch), c.text) << c.label;
  }
}

// Plain UTF-8 chapters are parsed once for the pre-pass and the compile;
// the result is the chapter the two separate steps give, in either decoding.
TEST(PellixPipeline, LoadingCompilesAsTheSeparateStepsDo) {
  const std::string head = "<link rel=\"stylesheet\" href=\"s.css\"><style>p + p { font-weight: bold }</style>";
  const std::string body = "<p class=\"a\">caf\xC3\xA9 one</p><p>two <i>x</i></p><img src=\"i.png\"/>";
  // The three inputs are plain UTF-8, UTF-8 with a mark, and windows-1250. In the last, 0x8A
  // cannot start a UTF-8 character, so the declaration decides, and 0x8A 0xEC become U+0160 and
  // U+011B.
  for (std::string bytes : {page(head, body), "\xEF\xBB\xBF" + page(head, body),
                            "<?xml version=\"1.0\" encoding=\"windows-1250\"?>" + page(head, "<p>\x8A\xEC</p>")}) {
    RecordingImporter imp;
    imp.add_chapter("c.xhtml", {}, bytes);
    imp.add_asset("s.css", std::string(".a { font-style: italic }"));
    auto loaded = compiler::load_chapter(imp, 0);
    ASSERT_TRUE(loaded);
    std::vector<compiler::css::Stylesheet> sheets;
    // The order matters: the linked sheet goes first and the style element's text second, as
    // load_chapter arranges them.
    for (const char* text : {".a { font-style: italic }", "p + p { font-weight: bold }"}) {
      sheets.push_back(compiler::css::Stylesheet::parse(text));
      sheets.back().origin = compiler::css::Origin::Author;
    }
    std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
    auto compiled = compiler::compile_bytes(b, sheets);
    // compile_bytes is given no path, so the references have to be resolved as a step of their own
    // to match what load_chapter does.
    compiler::resolve_resource_paths(compiled, "c.xhtml");
    expect_same_chapter(*loaded, compiled);
    // Comparing the two chapters would not notice if both were decoded wrongly in the same way, so
    // the expected characters are looked for as well.
    EXPECT_NE(text_of(*loaded).find(bytes.find("windows-1250") != std::string::npos ? "\xC5\xA0\xC4\x9B" : "caf\xC3\xA9"),
              std::string::npos);
  }
}

}  // namespace
