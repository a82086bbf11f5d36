// The EPUB writer end to end: entries, their order and names, both paths.
#include <gtest/gtest.h>

#include <sstream>

#include "export/epub.hpp"
#include "pellix/sample_books.hpp"
#include "pellix/zip_reader.hpp"

namespace {

using namespace pellix_test;
using pellix::export_::epub::ExportOptions;

// Exports into memory so a test can hand the bytes straight to read_zip. The check is non-fatal:
// after a failed export the caller still gets whatever was written and goes on. Default options
// take the pass-through path unless the importer requires the normalised one.
std::string export_book(pellix::Book& book, ExportOptions options = {}) {
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub(options, book, out);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return out.str();
}

// Keeps archive order, so comparing the result with a list checks the order of the entries as well
// as their presence.
std::vector<std::string> names(const std::vector<ZipEntry>& es) {
  std::vector<std::string> n;
  for (const auto& e : es) n.push_back(e.name);
  return n;
}

bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

TEST(PellixExport, FixedEntriesComeFirstStoredThenDeflated) {
  // An importer with no chapters or assets leaves just the five entries the writer makes itself,
  // which fixes their order without any book content in between.
  pellix::Book book(std::make_unique<MemoryImporter>());
  std::string bytes = export_book(book);
  // The first local header: "mimetype", stored, no extra field, dated 1980-01-01 00:00.
  ASSERT_GT(bytes.size(), 60u);
  // Reads a little-endian 16-bit header field. Going through unsigned char matters because a plain
  // char of 0x80 or more may be negative, and its sign bits would spill into the high byte.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8)); };
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(u16(8), 0u);      // stored
  EXPECT_EQ(u16(10), 0u);     // time
  // A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day, so 1 January
  // 1980 is 0 | 32 | 1 = 33 = 0x21. A fixed date keeps the output independent of the clock.
  EXPECT_EQ(u16(12), 0x21u);  // date
  EXPECT_EQ(u16(26), 8u);
  EXPECT_EQ(u16(28), 0u);  // no extra field
  // The local header takes 30 bytes. With no extra field, the 8-byte name and the 20-byte stored
  // content follow directly, hence 28 bytes from offset 30. EPUB readers can identify the file by
  // this fixed position.
  EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");

  auto es = read_zip(bytes);
  EXPECT_EQ(names(es), (std::vector<std::string>{"mimetype", "META-INF/container.xml", "OEBPS/content.opf",
                                                 "OEBPS/toc.ncx", "OEBPS/nav.xhtml"}));
  // Pins the container document to its exact length, so a template edit that adds or drops even
  // one space fails here.
  EXPECT_EQ(es[1].data.size(), 252u);
  // Starts at 1 because entry 0, mimetype, is the stored one checked above through its raw header.
  for (std::size_t i = 1; i < es.size(); ++i) {
    EXPECT_EQ(es[i].method, ZIP_CM_DEFLATE) << es[i].name;
    EXPECT_EQ(es[i].dos_date, 0x21) << es[i].name;
    EXPECT_EQ(es[i].dos_time, 0) << es[i].name;
  }
}

TEST(PellixExport, PassThroughCopiesSourcesAndAssetsInOrder) {
  pellix::Book book(rich_importer());
  auto es = read_zip(export_book(book));
  // After the fixed entries come the chapters under their source paths, then the assets. The asset
  // ids below count in this same order from zero: a.png is asset_0, b.gif asset_1 and cover.png
  // asset_2.
  EXPECT_EQ(names(es), (std::vector<std::string>{
                           "mimetype", "META-INF/container.xml", "OEBPS/content.opf", "OEBPS/toc.ncx",
                           "OEBPS/nav.xhtml", "OEBPS/Text/ch1.xhtml", "OEBPS/Text/ch2.xhtml", "OEBPS/Text/ch3.xhtml",
                           "OEBPS/Images/a.png", "OEBPS/Images/b.gif", "OEBPS/Images/cover.png"}));
  EXPECT_EQ(find_entry(es, "OEBPS/Images/a.png")->data, png_bytes());
  const std::string& opf = find_entry(es, "OEBPS/content.opf")->data;
  EXPECT_TRUE(contains(opf, "<item id=\"chapter_0\" href=\"Text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"));
  EXPECT_TRUE(contains(opf, "<item id=\"asset_1\" href=\"Images/b.gif\" media-type=\"image/gif\"/>"));
  EXPECT_TRUE(contains(opf, "<item id=\"asset_2\" href=\"Images/cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>"));
  EXPECT_TRUE(contains(opf, "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"));
  EXPECT_FALSE(contains(opf, "style.css"));
  // The NCX carries the book's hrefs and the same identifier as the package.
  const std::string& ncx = find_entry(es, "OEBPS/toc.ncx")->data;
  EXPECT_TRUE(contains(ncx, "<content src=\"Text/ch2.xhtml#sec\"/>"));
  // The identifier contains markup characters. It has to come out escaped both here, inside an
  // attribute, and in the package, as element text, and still be the same value in both.
  EXPECT_TRUE(contains(ncx, "content=\"isbn:978-0-00-000000-0 &lt;&amp;&gt;\""));
  EXPECT_TRUE(contains(opf, ">isbn:978-0-00-000000-0 &lt;&amp;&gt;</dc:identifier>"));
  EXPECT_FALSE(contains(ncx, "DOCTYPE"));
}

TEST(PellixExport, AssetsWithoutAKnownExtensionAreTypedByTheirBytes) {
  // (The validator decodes images by their suffix, so this book is not one it checks.)
  auto imp = bare_importer();
  // One asset for each outcome: PNG bytes under a name with no suffix, the wOFF signature under a
  // suffix that says nothing, and plain text that matches no signature and so gets the generic
  // octet-stream type.
  imp->add_asset("Images/cover", png_bytes());
  imp->add_asset("fonts/f.bin", "wOFF....");
  imp->add_asset("data.bin", "plain");
  imp->meta.cover_image = "Images/cover";
  pellix::Book book(std::move(imp));
  // Index 2 is content.opf, third of the fixed entries. The string is copied because the vector
  // returned by read_zip is gone at the end of this statement, and a reference into it would
  // dangle.
  const std::string opf = read_zip(export_book(book))[2].data;
  EXPECT_TRUE(contains(opf, "href=\"Images/cover\" media-type=\"image/png\" properties=\"cover-image\"/>"));
  EXPECT_TRUE(contains(opf, "href=\"fonts/f.bin\" media-type=\"font/woff\"/>"));
  EXPECT_TRUE(contains(opf, "href=\"data.bin\" media-type=\"application/octet-stream\"/>"));
}

TEST(PellixExport, PassThroughNamesNeverCollide) {
  pellix::Book book(messy_importer());
  auto es = read_zip(export_book(book));
  // A clash is settled by a number before the extension: the second unknown.xhtml becomes
  // unknown-2.xhtml, and a book file called toc.ncx becomes toc-2.ncx because the generated one
  // already holds that name.
  EXPECT_EQ(names(es), (std::vector<std::string>{"mimetype", "META-INF/container.xml", "OEBPS/content.opf",
                                                 "OEBPS/toc.ncx", "OEBPS/nav.xhtml", "OEBPS/Text/a.xhtml",
                                                 "OEBPS/unknown.xhtml", "OEBPS/unknown-2.xhtml", "OEBPS/toc-2.ncx",
                                                 "OEBPS/Images/p.png"}));
  const std::string& opf = find_entry(es, "OEBPS/content.opf")->data;
  // The repeated spine item is listed once.
  EXPECT_EQ(opf.find("idref=\"chapter_0\""), opf.rfind("idref=\"chapter_0\""));
  EXPECT_TRUE(contains(find_entry(es, "OEBPS/toc.ncx")->data, "<content src=\"Text/a.xhtml\"/>"));
}

TEST(PellixExport, PassThroughFailuresEndTheExport) {
  auto imp = rich_importer();
  // Pass-through treats a missing asset as fatal, whereas the normalised path leaves it out and
  // carries on.
  imp->assets.erase("Images/b.gif");
  pellix::Book book(std::move(imp));
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({}, book, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "File not found: Images/b.gif");

  auto imp2 = rich_importer();
  imp2->chapters[1].fails = true;
  pellix::Book book2(std::move(imp2));
  // The stream is reused and may hold bytes from the export before; this test looks at results and
  // error messages, not at the output.
  r = pellix::export_::epub::export_epub({}, book2, out);
  ASSERT_FALSE(r);
  // Chapters are counted from zero in the message, so this is the second one, chapters[1].
  EXPECT_EQ(r.error().message, "Chapter 1 not found");

  pellix::Book book3(rich_importer());
  // Deflate levels stop at 9, so 42 has to come back as an error and not as an archive.
  r = pellix::export_::epub::export_epub({.deflate_level = 42}, book3, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, pellix::ErrorKind::Other);
}

TEST(PellixExport, NormalisedRegeneratesChaptersAndRewritesReferences) {
  pellix::Book book(rich_importer());
  auto es = read_zip(export_book(book, {.deflate_level = {}, .normalize = true}));
  // Chapters are renamed by position, chapter_0 to chapter_2, and a generated style.css comes
  // before them. Assets keep their paths.
  EXPECT_EQ(names(es), (std::vector<std::string>{
                           "mimetype", "META-INF/container.xml", "OEBPS/content.opf", "OEBPS/toc.ncx",
                           "OEBPS/nav.xhtml", "OEBPS/style.css", "OEBPS/chapter_0.xhtml", "OEBPS/chapter_1.xhtml",
                           "OEBPS/chapter_2.xhtml", "OEBPS/Images/a.png", "OEBPS/Images/b.gif", "OEBPS/Images/cover.png"}));
  const std::string& c0 = find_entry(es, "OEBPS/chapter_0.xhtml")->data;
  EXPECT_TRUE(contains(c0, "<title>Chapter One</title>"));
  EXPECT_TRUE(contains(c0, "src=\"Images/a.png\""));
  // Links between chapters follow the renaming and keep their fragment: Text/ch2.xhtml#sec becomes
  // chapter_1.xhtml#sec. A link within the same chapter shrinks to the bare fragment, as on the
  // next line.
  EXPECT_TRUE(contains(c0, "href=\"chapter_1.xhtml#sec\""));
  EXPECT_TRUE(contains(c0, "href=\"#note1\""));
  const std::string& c2 = find_entry(es, "OEBPS/chapter_2.xhtml")->data;
  EXPECT_TRUE(contains(c2, "<title>Text/ch3.xhtml</title>"));
  EXPECT_TRUE(contains(c2, "href=\"chapter_0.xhtml#start\""));
  // One rule for the paragraph style both chapters use.
  const std::string& css = find_entry(es, "OEBPS/style.css")->data;
  // Compared as a whole, so a duplicate rule, a changed class number or a different order of rules
  // fails. The family name with a space must stay quoted and the generic serif unquoted.
  EXPECT_EQ(css,
            ".c1 { font-family: Georgia, \"Noto Serif\", serif; text-indent: 1.5em; }\n"
            ".c2 { font-weight: bold; text-align: center; }\n");
  const std::string& ncx = find_entry(es, "OEBPS/toc.ncx")->data;
  EXPECT_TRUE(contains(ncx, "<content src=\"chapter_1.xhtml#sec\"/>"));
  // The same note is a bare #note1 inside chapter 0, but the contents document is a separate file
  // and has to name the chapter.
  EXPECT_TRUE(contains(ncx, "<content src=\"chapter_0.xhtml#note1\"/>"));
  const std::string& opf = find_entry(es, "OEBPS/content.opf")->data;
  EXPECT_TRUE(contains(opf, "<item id=\"stylesheet\" href=\"style.css\" media-type=\"text/css\"/>"));
  EXPECT_TRUE(contains(opf, "<item id=\"asset_2\" href=\"Images/cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>"));
}

TEST(PellixExport, NormalisedSkipsResourcesTheBookCannotGive) {
  auto imp = rich_importer();
  imp->assets.erase("Images/b.gif");
  pellix::Book book(std::move(imp));
  auto es = read_zip(export_book(book, {.deflate_level = {}, .normalize = true}));
  EXPECT_FALSE(find_entry(es, "OEBPS/Images/b.gif"));
  // Archive and manifest must agree: an item listed without its file would make the package
  // invalid.
  EXPECT_FALSE(contains(find_entry(es, "OEBPS/content.opf")->data, "b.gif"));

  // A chapter that cannot be loaded ends the export before anything is written.
  auto imp2 = rich_importer();
  imp2->chapters[2].fails = true;
  pellix::Book book2(std::move(imp2));
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = true}, book2, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Chapter 2 not found");
  EXPECT_TRUE(out.str().empty());
}

TEST(PellixExport, BooksWithoutIdentifierTitleOrContentsGetStableOnes) {
  // Two separate importers with equal content: the identifier must come from the book, not from a
  // clock, a random source or an object's address.
  pellix::Book a(bare_importer()), b(bare_importer());
  std::string first = export_book(a), second = export_book(b);
  EXPECT_EQ(first, second);  // byte for byte
  auto es = read_zip(first);
  const std::string& opf = find_entry(es, "OEBPS/content.opf")->data;
  auto at = opf.find("<dc:identifier id=\"BookId\">urn:uuid:");
  ASSERT_NE(at, std::string::npos);
  // The opening tag is 27 characters long, so the value starts at at + 27. It runs for 45: 9 for
  // the urn:uuid: prefix and 36 for the UUID.
  std::string uuid = opf.substr(at + 27, 45);
  EXPECT_NE(uuid, "urn:uuid:00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(contains(find_entry(es, "OEBPS/toc.ncx")->data, "content=\"" + uuid + "\""));
  EXPECT_TRUE(contains(opf, "<dc:title id=\"title1\">Untitled</dc:title>"));
  // With no contents of its own, the book gets a navigation entry that links to its single
  // chapter.
  EXPECT_TRUE(contains(find_entry(es, "OEBPS/nav.xhtml")->data, "<li><a href=\"only.xhtml\">Untitled</a></li>"));

  // Another book gets another identifier.
  auto other = bare_importer();
  // One added space in a chapter's source is enough, which shows that the chapter bytes feed the
  // identifier.
  other->chapters[0].raw += " ";
  pellix::Book c(std::move(other));
  EXPECT_FALSE(contains(read_zip(export_book(c))[2].data, uuid));

  // The normalised path is deterministic too.
  pellix::Book d(rich_importer()), e(rich_importer());
  EXPECT_EQ(export_book(d, {.deflate_level = {}, .normalize = true}), export_book(e, {.deflate_level = {}, .normalize = true}));
}

TEST(PellixExport, ImporterMayRequireTheNormalisedPath) {
  pellix::Book book(deep_importer(3));
  auto es = read_zip(export_book(book));
  // The options ask for nothing special, so the generated chapter name shows that the importer's
  // own demand switched the path.
  EXPECT_TRUE(find_entry(es, "OEBPS/chapter_0.xhtml"));
  EXPECT_FALSE(find_entry(es, "OEBPS/style.css"));  // no styles, no stylesheet
  EXPECT_FALSE(contains(find_entry(es, "OEBPS/chapter_0.xhtml")->data, "style.css"));
}

}  // namespace
