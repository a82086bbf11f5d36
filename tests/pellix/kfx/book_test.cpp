// KFX books through the importer: book records, chapters, assets, the EPUB
// they convert to, and hostile files.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "pellix/book.hpp"
#include "export/epub.hpp"
#include "import/kfx_importer.hpp"
#include "kfx/storyline.hpp"
#include "kfx_builder.hpp"
#include "pellix/zip_reader.hpp"
#include "support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace pellix_test::kfx;
using pellix::io::ByteSource;
using pellix::ir::Role;
namespace kfx = pellix::import::kfx;

// A failed parse is recorded with its message and gives null, so a caller has to check the pointer
// before using it.
std::unique_ptr<kfx::KfxImporter> open_bytes(const Bytes& file) {
  auto r = kfx::parse(ByteSource::from_bytes(file));
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? std::move(*r) : nullptr;
}

// A container holding the given entities, with the given local symbols.
Bytes book_of(std::vector<Entity> entities, std::vector<std::string> local = {}) {
  // The section named by the fallback below, "s", gets no entity of its own. That is enough to
  // open the book, because a section is looked up only when its chapter is loaded.
  ContainerSpec spec;
  // A book with nothing in its reading order is refused: one section.
  if (std::none_of(entities.begin(), entities.end(), [](const Entity& e) { return e.type == 538; }))
    entities.push_back({538, 538,
                        ion_stream(structure({{169, list({structure({{178, symbol(351)}, {170, list({string("s")})}})})}}))});
  spec.entities = std::move(entities);
  spec.local_symbols = std::move(local);
  return build_container(spec);
}

// The value is any Ion value, not just a string, since the cover entry passes a list holding a
// symbol.
IonValue metadata_entry(const std::string& key, IonValue value) {
  return structure({{sym::key, string(key)}, {sym::value, std::move(value)}});
}

// Puts the entries in a single group under the category "kindle_title_metadata", the group these
// tests expect the importer to read.
Entity metadata_entity(std::vector<IonValue> entries) {
  return {490, 490,
          ion_stream(structure({{491, list({structure({{495, string("kindle_title_metadata")},
                                                        {258, list(std::move(entries))}})})}}))};
}

TEST(KfxBookRecords, Metadata) {
  // Symbol 852 is the first local symbol, here "cover.jpg". The position is placed before the
  // series name to show that either may come first.
  auto book = open_bytes(book_of({metadata_entity({
      metadata_entry("title", string("One")), metadata_entry("title", string("Two")),
      metadata_entry("author", string("A")), metadata_entry("author", string("B")), metadata_entry("author", string("C")),
      metadata_entry("series_position", string("2.5")), metadata_entry("series_name", string("Saga")),
      metadata_entry("translator", string("T")), metadata_entry("language", string("en")),
      metadata_entry("cover_image", list({symbol(852)})), metadata_entry("Title", string("ignored")),
  })}, {"cover.jpg"}));
  ASSERT_TRUE(book);
  const auto& m = book->metadata();
  // A repeated title replaces the earlier one, while repeated authors add up in order. The key
  // "Title" differs in case and has no effect, or the title would read "ignored".
  EXPECT_EQ(m.title, "Two");
  EXPECT_EQ(m.authors, (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_TRUE(m.collection);
  // Position and name arrive as separate entries and must end up in one collection.
  EXPECT_EQ(m.collection->position, 2.5);
  EXPECT_EQ(m.collection->name, "Saga");
  EXPECT_EQ(m.collection->collection_type, "series");
  ASSERT_EQ(m.contributors.size(), 1u);
  EXPECT_EQ(m.contributors[0].role, "trl");
  EXPECT_EQ(m.language, "en");
  EXPECT_EQ(m.cover_image, "cover.jpg");
  // Words and infinities are no series position.
  for (const char* bad : {"two", "inf", "nan", ""}) {
    // Common number parsers accept "inf" and "nan", so a successful parse is not enough: the value
    // must also be finite. With no series name either, a bad position leaves no collection at all.
    auto b = open_bytes(book_of({metadata_entity({metadata_entry("series_position", string(bad))})}));
    EXPECT_FALSE(b->metadata().collection) << bad;
  }
  auto empty = open_bytes(book_of({}));
  EXPECT_TRUE(empty->metadata().title.empty());
  EXPECT_TRUE(empty->metadata().authors.empty());
}

IonValue toc_entry(std::vector<Field> fields) { return structure(std::move(fields)); }
IonValue label(const std::string& s) { return structure({{sym::label, string(s)}}); }
// A target is an item's position id and an offset inside that item.
IonValue target(std::int64_t id, std::int64_t off) {
  return structure({{sym::id, integer(id)}, {sym::offset, integer(off)}});
}

TEST(KfxBookRecords, NavigationHrefsAndDroppedEntries) {
  // A book with one chapter whose items hold positions 17 and 18.
  BookSpec spec;
  // The builder numbers items from 1000, so the two texts are reached as 1000 and 1001 in the
  // targets below.
  spec.chapters = {{"c0", {{.type = ItemSpec::Type::Text, .text = "a"}, {.type = ItemSpec::Type::Text, .text = "b"}}}};
  BookBuilder builder(spec);
  auto c = builder.container();
  // Replace the navigation with one of our own.
  for (auto& e : c.entities)
    if (e.type == 389) {
      // Six entries go in and four come out. An entry with a target but no label is dropped
      // together with its child, and one with only a label under 241 is dropped too. "Lost" stays
      // although its target is unknown, and "Own label" is kept for the title it carries directly
      // in field 244.
      IonValue entries = list({
          toc_entry({{241, label("First")}, {246, target(1000, 0)}}),
          toc_entry({{241, label("Second")}, {246, target(1001, 240)}}),
          toc_entry({{246, target(1000, 0)}, {247, list({toc_entry({{241, label("Hidden child")}})})}}),
          toc_entry({{241, label("Untitled")}}),
          toc_entry({{241, label("Lost")}, {246, target(5555, 0)}}),
          toc_entry({{244, string("Own label")}}),
      });
      // The first landmark names its kind by symbol and has a target. The second gives its kind as
      // a string and has no target, and it must not appear.
      IonValue marks = list({
          structure({{238, symbol(233)}, {241, label("Cover")}, {246, target(1000, 0)}}),
          structure({{238, string("cover_page")}, {241, label("Skipped")}}),
      });
      // Both lists sit in one navigation entity and are told apart by field 235: symbol 212 marks
      // the table of contents and 236 the landmarks. The new payload is bare Ion, so the entity
      // header is switched off.
      e.payload = ion_stream(list({structure({{392, list({structure({{235, symbol(212)}, {247, entries}}),
                                                          structure({{235, symbol(236)}, {247, marks}})})}})}));
      e.entity_header = false;
    }
  auto book = open_bytes(build_container(c));
  ASSERT_TRUE(book);
  auto toc = book->toc();
  ASSERT_EQ(toc.size(), 4u);
  EXPECT_EQ(toc[0].title, "First");
  // An href joins the chapter's source id and the anchor of the item: "c0", then "#pos" and 1000.
  // The storyline reader gives nodes ids of the same form, so the two must change together.
  EXPECT_EQ(toc[0].href, "c0#pos1000");
  EXPECT_EQ(toc[1].href, "c0#pos1001");  // the offset within an item lands on the item
  EXPECT_EQ(toc[2].title, "Lost");
  EXPECT_EQ(toc[2].href, "");            // no chapter holds it: no target
  EXPECT_EQ(toc[3].title, "Own label");
  EXPECT_FALSE(toc[0].play_order);
  ASSERT_EQ(book->landmarks().size(), 1u);
  EXPECT_EQ(book->landmarks()[0].kind, pellix::LandmarkKind::Cover);
  EXPECT_EQ(book->landmarks()[0].href, "c0#pos1000");
}

TEST(KfxBookRecords, DeepTableOfContentsStopsAtTheCap) {
  // 400 levels, each entry holding the next.
  BookSpec spec;
  spec.chapters = {{"c0", {{.type = ItemSpec::Type::Text, .text = "a"}}}};
  TocSpec root{"level 1", 0, {}};
  // Points at the deepest entry so far. It stays valid because a children vector gets one element
  // and never grows again once the pointer has moved into it.
  TocSpec* at = &root;
  for (int i = 2; i <= 400; ++i) {
    at->children.push_back({"level " + std::to_string(i), 0, {}});
    at = &at->children.back();
  }
  spec.toc = {root};
  auto book = open_bytes(build_book(spec));
  ASSERT_TRUE(book);
  const pellix::TocEntry* e = &book->toc()[0];
  std::size_t depth = 1;
  // Follows the chain while each entry has exactly one child. It stops at the first entry with
  // several, which is where the levels below the cap were gathered, or at a leaf.
  while (!e->children.empty() && e->children.size() == 1) {
    e = &e->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, kfx::kMaxTocDepth);
  // The entries below the cap are all children of the entry at the cap, in order.
  ASSERT_EQ(e->children.size(), 400 - kfx::kMaxTocDepth);
  // With the cap at 32, the entry named "level 32" holds levels 33 to 400, which makes 368
  // children. None is lost; they only stop nesting.
  EXPECT_EQ(e->children.front().title, "level 33");
  EXPECT_EQ(e->children.back().title, "level 400");
}

TEST(KfxBookRecords, ReadingOrderAndContentText) {
  // Sections: s1 -> story1; "s2" has no section entity. A default order with
  // no sections is passed over for a later one with sections.
  std::vector<Entity> es{
      {852, 259, ion_stream(structure({{176, symbol(853)}}))},
      {854, 260, ion_stream(structure({{174, symbol(854)}, {141, list({structure({{176, symbol(853)}})})}}))},
      {538, 538,
       ion_stream(structure({{169, list({structure({{178, symbol(351)}, {170, list({})}}),
                                         structure({{178, string("other")}, {170, list({symbol(854), string("s2"), integer(4)})}})})}}))},
      {856, 145, ion_stream(structure({{4, symbol(856)}, {146, list({string("zero"), integer(1), string("one")})}}))},
  };
  // Local symbols count up from 852, so "x" is 852, "story1" 853, "s1" 854, "unused" 855 and
  // "texts" 856. The entity ids and symbols above rely on this order, and a name inserted in the
  // middle would shift those after it.
  auto book = open_bytes(book_of(es, {"x", "story1", "s1", "unused", "texts"}));
  ASSERT_TRUE(book);
  // The chosen order lists a symbol, a string and an integer. The first two both name sections,
  // and the integer is skipped, leaving two chapters.
  ASSERT_EQ(book->spine().size(), 2u);
  EXPECT_EQ(book->source_id(0), "s1");
  EXPECT_EQ(book->source_id(1), "s2");
  // A section that cannot be found keeps its place in the spine with a size of 0, so the chapters
  // after it would not be renumbered.
  EXPECT_EQ(book->spine()[1].size_estimate, 0u);
  EXPECT_EQ(book->spine()[1].id, 1u);
  EXPECT_FALSE(book->source_id(2));
  // The index counts only the strings: the list is "zero", 1, "one", so index 1 gives "one" and
  // index 2 is already past the end.
  EXPECT_EQ(kfx::content_text(*book, "texts", 1), "one");
  EXPECT_FALSE(kfx::content_text(*book, "texts", 2));
  EXPECT_FALSE(kfx::content_text(*book, "missing", 0));
  // An index past the spine is an error, unlike a listed section that cannot be resolved, which
  // loads below with a warning.
  auto raw = book->load_raw(2);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, "Chapter not found");
  // A section the book does not hold leaves a notice in its chapter's place.
  auto unresolved = book->load_chapter(1);
  ASSERT_TRUE(unresolved);
  // The warning counts chapters from 1, so spine index 1 is reported as chapter 2.
  EXPECT_EQ(book->take_warnings(), (std::vector<std::string>{"Left out chapter 2: Could not resolve section: s2"}));
  EXPECT_TRUE(book->requires_normalized_export());
}

TEST(KfxImporter, AssetsByEntityAndByResourceName) {
  BookSpec spec = sample_book_spec();
  auto book = open_bytes(build_book(spec));
  ASSERT_TRUE(book);
  auto assets = book->list_assets();
  ASSERT_EQ(assets.size(), 2u);
  // Assets are listed by entity, as "#" followed by the entity's number, and that form can be
  // passed straight back to load_asset.
  EXPECT_TRUE(assets[0].string().starts_with("#"));
  auto by_id = book->load_asset(assets[1]);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(*by_id, sample_png(2));
  // A plus sign before the number is accepted and leads to the same entity.
  std::string plus = "#+" + assets[1].string().substr(1);
  EXPECT_EQ(*book->load_asset(plus), sample_png(2));
  // A resource name gives the media bytes, not the resource's description.
  auto cover = book->load_asset("cover_img");
  ASSERT_TRUE(cover) << cover.error().message;
  EXPECT_EQ(*cover, sample_png(1));
  // The name is matched without its directory and without its extension, so both spellings reach
  // the resource called inline_img.
  EXPECT_EQ(*book->load_asset("resource/inline_img"), sample_png(2));
  EXPECT_EQ(*book->load_asset("inline_img.png"), sample_png(2));
  EXPECT_EQ(book->metadata().cover_image, "cover_img.png");
  // These have no digits, a negative number, letters, and 4294967296, which is one more than 32
  // bits can hold. The last must be refused and not wrap round to entity 0.
  for (const char* bad : {"#", "#-5", "#abc", "#4294967296"}) {
    auto r = book->load_asset(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "Entity not found") << bad;
  }
  // Without a leading "#" the path is taken as a resource name, so the failure carries a different
  // message from the one for entity numbers.
  auto missing = book->load_asset("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Asset not found");
  EXPECT_EQ(missing.error().kind, pellix::ErrorKind::NotFound);
}

// The text of a chapter's nodes in document order, with "[role]" marks for
// links and images.
std::string chapter_text(const pellix::ir::Chapter& c) {
  std::string out;
  c.append_text(0, out);
  return out;
}

// Node ids are indexes into the nodes array, and the result is in index order.
std::vector<pellix::ir::NodeId> nodes_with_role(const pellix::ir::Chapter& c, Role r) {
  std::vector<pellix::ir::NodeId> out;
  for (pellix::ir::NodeId i = 0; i < c.nodes.size(); ++i)
    if (c.nodes[i].role == r) out.push_back(i);
  return out;
}

TEST(KfxStoryline, ChaptersFromStorylines) {
  auto book = open_bytes(build_book(sample_book_spec()));
  ASSERT_TRUE(book);
  auto c0 = book->load_chapter(0);
  ASSERT_TRUE(c0) << c0.error().message;
  EXPECT_EQ(chapter_text(*c0), "第一章天地玄黃，宇宙洪荒。See chapter two here.");
  auto headings = nodes_with_role(*c0, Role::Heading);
  ASSERT_EQ(headings.size(), 1u);
  EXPECT_EQ(c0->nodes[headings[0]].level, 1);
  auto links = nodes_with_role(*c0, Role::Link);
  ASSERT_EQ(links.size(), 1u);
  // The link's target is a position in another chapter, turned into that chapter's source id and
  // an anchor. The heading of chapter 2 is checked further down for the matching id "pos1006"; if
  // either side changed its form alone, the link would lead nowhere.
  EXPECT_EQ(c0->semantics.href(links[0]), "c2#pos1006");
  std::string link_text;
  // Appending from the link's node collects only the text beneath it, which shows that the link
  // covers two words and not the whole sentence.
  c0->append_text(links[0], link_text);
  EXPECT_EQ(link_text, "chapter two");
  auto images = nodes_with_role(*c0, Role::Image);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(c0->semantics.src(images[0]), "inline_img.png");
  EXPECT_EQ(c0->semantics.alt(images[0]), "圖");
  // The styled paragraph: margin and colour from its style.
  bool styled = false;
  // Style ids are given out during loading, so the test looks for any style that has both
  // properties.
  for (const auto& s : c0->styles.styles())
    if (s.margin_top == pellix::ir::Length::em(1.5f) && s.color) styled = true;
  EXPECT_TRUE(styled);

  auto c1 = book->load_chapter(1);
  ASSERT_TRUE(c1);
  EXPECT_EQ(chapter_text(*c1), "第一節日月盈昃，辰宿列張。");
  auto ext = nodes_with_role(*c1, Role::Link);
  ASSERT_EQ(ext.size(), 1u);
  // An outside address is kept as it is, with no chapter lookup or anchor added.
  EXPECT_EQ(c1->semantics.href(ext[0]), "https://example.com/");
  auto c2 = book->load_chapter(2);
  ASSERT_TRUE(c2);
  // Using at makes a missing heading throw and fail the test, where plain indexing would read past
  // the vector.
  EXPECT_EQ(c2->semantics.id(nodes_with_role(*c2, Role::Heading).at(0)), "pos1006");
  EXPECT_EQ(nodes_with_role(*c2, Role::ListItem).size(), 2u);
  EXPECT_EQ(chapter_text(*c2), "第二章寒來暑往秋收冬藏");
  auto bad = book->load_chapter(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Chapter not found");
}

TEST(KfxStoryline, StyleSpans) {
  using pellix::kfx::storyline::StyleSpan;
  struct Case {
    std::string text;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    std::string want;  // text pieces, inline ones in brackets
  };
  // Each span is an offset and a length, counted in characters and not bytes: in "éa" the span {1,
  // 1} covers the "a", although "é" takes two bytes in UTF-8. When {0, 5} and {0, 3} share a
  // start, only the shorter has effect and "de" stays plain. In the last case offset plus length
  // would wrap to 0 in 64 bits, so the length has to be cut to the text that remains.
  const Case cases[] = {
      {"Hello world", {{6, 5}}, "Hello |[world]"},
      {"abcdefgh", {{0, 5}, {0, 3}}, "[abc]|defgh"},
      {"abc", {{10, 2}}, "abc"},
      {"éa", {{1, 1}}, "é|[a]"},
      {"abcdefgh", {{0, 4}, {2, 4}}, "[abcd]|[ef]|gh"},  // overlap: clipped, nothing twice
      {"abcdefgh", {{0, 6}, {2, 2}}, "[abcdef]|gh"},     // a span inside another adds nothing
      {"abc", {{1, static_cast<std::uint64_t>(-1)}}, "a|[bc]"},
  };
  for (const auto& c : cases) {
    pellix::ir::Chapter ch;
    std::vector<StyleSpan> spans;
    for (auto [o, l] : c.spans) spans.push_back({o, l, Role::Inline, 0, {}});
    pellix::kfx::storyline::apply_style_spans(ch, 0, c.text, spans);
    std::string got;
    // Walks the direct children of the root and writes one piece for each, so a text split or
    // duplicated by mistake shows up as an extra piece.
    for (auto k = ch.nodes[0].first_child; k; k = ch.nodes[*k].next_sibling) {
      if (!got.empty()) got += "|";
      std::string t;
      ch.append_text(*k, t);
      got += ch.nodes[*k].role == Role::Inline ? "[" + t + "]" : t;
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(KfxStoryline, ALinkToNowhereKeepsItsText) {
  BookSpec spec;
  // The span {3, 5} covers the word "there" and aims at an anchor that does not exist.
  spec.chapters = {{"c0", {{.type = ItemSpec::Type::Text, .text = "go there now", .spans = {{3, 5, "nowhere"}}}}}};
  auto book = open_bytes(build_book(spec));
  auto c = book->load_chapter(0);
  ASSERT_TRUE(c);
  EXPECT_EQ(chapter_text(*c), "go there now");
  EXPECT_TRUE(nodes_with_role(*c, Role::Link).empty());
  // No href may remain either, since a leftover one would belong to a link that was never made.
  EXPECT_TRUE(c->semantics.hrefs.empty());
}

TEST(KfxStoryline, ABrokenStorylineReportsItsDecodeError) {
  BookSpec spec;
  spec.chapters = {{"c0", {{.type = ItemSpec::Type::Text, .text = "a"}}}};
  BookBuilder builder(spec);
  auto c = builder.container();
  for (auto& e : c.entities)
    if (e.type == 259) {
      // Only the storyline is damaged, so the book itself still opens and the fault appears when
      // the chapter is loaded.
      e.payload = Bytes{0xE0, 0x01, 0x00, 0xEA, 0xDE, 0x90, 0x84};  // a struct cut short
      e.entity_header = false;
    }
  auto book = open_bytes(build_container(c));
  ASSERT_TRUE(book);
  auto ch = book->load_chapter(0);
  ASSERT_TRUE(ch);
  // Loading succeeds with a notice in the chapter's place, and the decoder's own message is added
  // after the section name so the cause is not lost.
  EXPECT_EQ(book->take_warnings(),
            (std::vector<std::string>{"Left out chapter 1: Could not resolve section: c0: unexpected end of data"}));
}

// Writes the file, converts it to EPUB through the library's front door.
std::string convert(const Bytes& file, const std::filesystem::path& dir, const std::string& name) {
  auto in = dir / (name + ".kfx");
  // The stream is a temporary that closes at the end of this statement, so all bytes are on disk
  // before the book is opened below.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  auto book = pellix::Book::open(in);
  EXPECT_TRUE(book) << (book ? "" : book.error().message);
  // The failure is already recorded, and returning an empty string avoids using a book that is not
  // there.
  if (!book) return {};
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({}, *book, out);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return out.str();
}

TEST(KfxConvert, BuiltBookBecomesACompleteEpub) {
  testing_support::TempDir dir;
  const std::string epub = convert(build_book(sample_book_spec()), dir.path(), "sample");
  std::map<std::string, std::string> files;
  for (auto& e : pellix_test::read_zip(epub)) files[e.name] = e.data;
  ASSERT_TRUE(files.contains("OEBPS/content.opf"));
  // Looking up a name the archive lacks adds an empty string to the map, so the later checks fail
  // without crashing. Those additions leave this reference valid, because a std::map does not move
  // its elements.
  const std::string& opf = files["OEBPS/content.opf"];
  // Setting KFX_SHOW in the environment prints the package document and the first chapter for
  // inspection.
  if (std::getenv("KFX_SHOW")) std::fprintf(stderr, "%s\n%s\n", opf.c_str(), files["OEBPS/chapter_0.xhtml"].c_str());
  EXPECT_NE(opf.find("測試之書"), std::string::npos);
  EXPECT_NE(opf.find("第二作者"), std::string::npos);
  EXPECT_NE(opf.find("properties=\"cover-image\""), std::string::npos);
  EXPECT_NE(opf.find("href=\"cover_img.png\" media-type=\"image/png\" properties=\"cover-image\""), std::string::npos);
  // Images at their real bytes.
  const Bytes cover = sample_png(1), inline_image = sample_png(2);
  // The exported image must match the source byte for byte, which rules out a resource description
  // being written in its place.
  EXPECT_EQ(files["OEBPS/cover_img.png"], std::string(cover.begin(), cover.end()));
  EXPECT_EQ(files["OEBPS/inline_img.png"], std::string(inline_image.begin(), inline_image.end()));
  // All the text, in order, across the chapters.
  std::string all;
  for (int i = 0; i < 3; ++i) all += files["OEBPS/chapter_" + std::to_string(i) + ".xhtml"];
  // Each search begins where the previous piece was found, so text in the wrong order fails as
  // well as missing text. A missing piece leaves the position alone, and the remaining ones are
  // still checked.
  std::size_t at = 0;
  for (const char* piece : {"第一章", "天地玄黃，宇宙洪荒。", "chapter two", "第一節", "日月", "辰宿列張。", "第二章",
                            "寒來暑往", "秋收冬藏"}) {
    auto found = all.find(piece, at);
    EXPECT_NE(found, std::string::npos) << piece;
    if (found != std::string::npos) at = found;
  }
  // Export replaces the chapter's source id with its output file name, so "c2#pos1006" becomes
  // "chapter_2.xhtml#pos1006". The next check makes sure the anchor exists in that file.
  EXPECT_NE(files["OEBPS/chapter_0.xhtml"].find("href=\"chapter_2.xhtml#pos1006\""), std::string::npos);
  EXPECT_NE(files["OEBPS/chapter_2.xhtml"].find("id=\"pos1006\""), std::string::npos);
  EXPECT_NE(files["OEBPS/chapter_0.xhtml"].find("src=\"inline_img.png\""), std::string::npos);
  // The table of contents lands on the chapters, nested.
  const std::string& nav = files["OEBPS/nav.xhtml"];
  auto first = nav.find("chapter_0.xhtml#pos1000");
  auto inner = nav.find("chapter_1.xhtml#pos1004");
  auto second = nav.find("chapter_2.xhtml#pos1006");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(inner, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  // The entry for chapter 1 has to stand between the other two, as it does in reading order.
  EXPECT_LT(first, inner);
  EXPECT_LT(inner, second);
  EXPECT_NE(files["OEBPS/chapter_0.xhtml"].find("id=\"pos1000\""), std::string::npos);
}

TEST(KfxConvert, HostileFilesEndWithAnError) {
  // Each is refused (or opens and fails its chapter) quickly and cleanly.
  Bytes bad_magic = build_book(sample_book_spec());
  bad_magic[3] = 'X';
  Bytes info_list;
  {
    // The header is built by hand: 4 bytes of magic, 2 of version and three 4-byte numbers make
    // 18, so the info starts at offset 18, directly behind it.
    Bytes info = ion_stream(list({integer(1)}));
    info_list = {'C', 'O', 'N', 'T', 2, 0};
    put_le(info_list, 0, 4);
    put_le(info_list, 18, 4);
    put_le(info_list, info.size(), 4);
    info_list.insert(info_list.end(), info.begin(), info.end());
  }
  Bytes no_index;
  {
    // The info is a valid struct but lacks fields 413 and 414, which locate the index table.
    Bytes info = ion_stream(structure({{415, integer(0)}, {416, integer(0)}}));
    no_index = {'C', 'O', 'N', 'T', 2, 0};
    put_le(no_index, 0, 4);
    put_le(no_index, 18, 4);
    put_le(no_index, info.size(), 4);
    no_index.insert(no_index.end(), info.begin(), info.end());
  }
  // The metadata entity, placed last, runs past the end of the file.
  auto past = [] {
    BookBuilder b(sample_book_spec());
    auto c = b.container();
    // Moves the metadata entity to the end and keeps the others in order, so the 5 bytes cut off
    // below come out of that entity alone.
    std::stable_partition(c.entities.begin(), c.entities.end(), [](const Entity& e) { return e.type != 490; });
    auto file = build_container(c);
    file.resize(file.size() - 5);
    return file;
  }();
  // Navigation whose Ion value claims more than its entity holds.
  auto long_ion = [] {
    BookBuilder b(sample_book_spec());
    auto c = b.container();
    for (auto& e : c.entities)
      if (e.type == 389) {
        // Navigation is read while the book opens, so this damage refuses the whole file, whereas
        // a damaged storyline costs only its chapter.
        e.payload = Bytes{0xE0, 0x01, 0x00, 0xEA, 0xBE, 0x8F, 0x20};
        e.entity_header = false;
      }
    return build_container(c);
  }();
  // Navigation 100,000 lists deep.
  auto deep = [] {
    BookBuilder b(sample_book_spec());
    auto c = b.container();
    for (auto& e : c.entities)
      if (e.type == 389) {
        e.payload = {0xE0, 0x01, 0x00, 0xEA};
        // A decoder that called itself for each list could run out of stack here, so the depth has
        // to be limited before the nesting is followed.
        auto lists = nested_lists(100000);
        e.payload.insert(e.payload.end(), lists.begin(), lists.end());
        e.entity_header = false;
      }
    return build_container(c);
  }();
  // Symbol ids past every table.
  auto far_symbols = [] {
    BookSpec spec = sample_book_spec();
    BookBuilder b(spec);
    auto c = b.container();
    // The reading order still holds its symbols, but their names are gone. No section is left to
    // read, and the book is refused for that reason.
    c.local_symbols.resize(3);  // most names now resolve to nothing
    return build_container(c);
  }();
  struct Case {
    const char* name;
    Bytes file;
    const char* message;  // empty: opens
  };
  const Case cases[] = {
      {"bad magic", bad_magic, "Not a valid KFX container"},
      {"info not a struct", info_list, "Invalid Ion data: Container info is not a struct"},
      {"no index", no_index, "Missing index table in container"},
      {"entity past the end", past, "unexpected end of data"},
      {"Ion longer than its entity", long_ion, "unexpected end of data"},
      {"deep lists", deep, "Ion data nested too deeply"},
      {"symbols past the table", far_symbols, "The book has nothing to read: its reading order names no section"},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.path() / "hostile.kfx";
    // The same path is used for every case, so the old contents are truncated first; otherwise a
    // shorter file would keep the tail of a longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    auto book = pellix::Book::open(path);
    // A refused file ends its case here, since there is no book to go on with.
    if (*c.message) {
      ASSERT_FALSE(book);
      EXPECT_EQ(book.error().message, c.message);
      continue;
    }
    // Opens; converting either works or ends with an error, and nothing breaks.
    ASSERT_TRUE(book) << book.error().message;
    std::ostringstream out;
    (void)pellix::export_::epub::export_epub({}, *book, out);
    for (const auto& item : book->spine()) (void)book->load_raw(item.id);
    for (const auto& a : book->list_assets()) (void)book->load_asset(a);
  }
}

}  // namespace
