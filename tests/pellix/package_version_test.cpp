// Chapters copied through as they are decide the package they go into: XHTML
// 1.x documents need an EPUB 2 package, anything else gets the EPUB 3 one.
#include <gtest/gtest.h>

#include <sstream>

#include "export/chapter_doctype.hpp"
#include "export/epub.hpp"
#include "pellix/memory_importer.hpp"
#include "pellix/zip_reader.hpp"

namespace {

using namespace pellix_test;
using pellix::export_::epub::ChapterDoctype;

const char* kVersionXhtml11 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p>x</p></body></html>\n";
const char* kVersionHtml5 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p>y</p></body></html>\n";

TEST(PellixPackageVersion, ReadsTheChapterDoctype) {
  struct Case {
    std::string in;
    ChapterDoctype want;
  };
  // The reader must get past a byte order mark, an XML declaration and comments to reach the
  // doctype, and must ignore letter case in it. The public identifier then decides: XHTML 1.0 and
  // 1.1 both give Xhtml1, HTML 4.01 gives Other, and a doctype without one gives Html5. Input that
  // ends inside a comment, or is empty, counts as having no doctype.
  std::vector<Case> cases = {
      {kVersionXhtml11, ChapterDoctype::Xhtml1},
      {kVersionHtml5, ChapterDoctype::Html5},
      {"\xEF\xBB\xBF<!-- made by hand -->\n<!doctype HTML >\n<html/>", ChapterDoctype::Html5},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\"><html/>", ChapterDoctype::Xhtml1},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html/>", ChapterDoctype::Other},
      {"<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"/>", ChapterDoctype::None},
      // A doctype after the root element's start is not the document's.
      {"<html><p>&lt;!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\"&gt;</p></html>", ChapterDoctype::None},
      {"<!-- never closed", ChapterDoctype::None},
      {"", ChapterDoctype::None},
  };
  for (const auto& c : cases) {
    // The span borrows the bytes of c.in, which outlives the call. The length comes from the
    // string, so the empty case is a span of size zero.
    std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
    EXPECT_EQ(pellix::export_::epub::chapter_doctype(b), c.want) << c.in;
  }
}

// Exports a book with default options and returns the archive's entries. The chapter models are
// left empty and normalized stays false, so the content can only come from the raw bytes. The
// metadata is chosen because the two package versions write creators, roles, dates and covers
// differently.
std::vector<ZipEntry> copy_through(std::vector<const char*> chapters) {
  auto imp = std::make_unique<MemoryImporter>();
  imp->meta.title = "T";
  imp->meta.authors = {"A. Writer"};
  imp->meta.author_sort = "Writer, A.";
  imp->meta.contributors.push_back({"E. Ditor", std::nullopt, std::string("edt")});
  imp->meta.modified_date = "2020-02-02T00:00:00Z";
  imp->meta.cover_image = "cover.png";
  for (std::size_t i = 0; i < chapters.size(); ++i)
    imp->add_chapter("c" + std::to_string(i) + ".xhtml", {}, chapters[i]);
  // Just the eight-byte PNG signature, with no image data after it.
  imp->add_asset("cover.png", std::string("\x89PNG\r\n\x1A\n", 8));
  pellix::Book book(std::move(imp));
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({}, book, out);
  // A failed export is reported but does not stop the function, so the entries are still read from
  // whatever was written.
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return read_zip(out.str());
}

TEST(PellixPackageVersion, Xhtml1ChaptersGoIntoAnEpub2Package) {
  auto es = copy_through({kVersionXhtml11, kVersionXhtml11});
  // The navigation document belongs to EPUB 3; an EPUB 2 reader finds the table of contents
  // through the NCX that the spine names.
  EXPECT_EQ(find_entry(es, "OEBPS/nav.xhtml"), nullptr);
  // Stops the test here if the entry is missing, because the next line dereferences the pointer.
  ASSERT_NE(find_entry(es, "OEBPS/c1.xhtml"), nullptr);
  EXPECT_EQ(find_entry(es, "OEBPS/c1.xhtml")->data, kVersionXhtml11);  // copied unchanged
  const std::string& opf = find_entry(es, "OEBPS/content.opf")->data;
  // EPUB 2 puts roles, sort names and date events in opf: attributes on the element itself. The
  // cover is named by a meta element whose content must equal the manifest id, here asset_0 in
  // both places.
  for (const char* want : {"version=\"2.0\"", "<dc:creator opf:role=\"aut\" opf:file-as=\"Writer, A.\">A. Writer</dc:creator>",
                           "<dc:contributor opf:role=\"edt\">E. Ditor</dc:contributor>",
                           "<dc:date opf:event=\"modification\">2020-02-02T00:00:00Z</dc:date>",
                           "<meta name=\"cover\" content=\"asset_0\"/>",
                           "<item id=\"asset_0\" href=\"cover.png\" media-type=\"image/png\"/>", "<spine toc=\"ncx\">"})
    EXPECT_NE(opf.find(want), std::string::npos) << want << "\n" << opf;
  // These are the marks of EPUB 3 metadata and manifests, which have no place in a 2.0 package.
  for (const char* unwanted : {"properties=", "refines=", "property=", "nav.xhtml"})
    EXPECT_EQ(opf.find(unwanted), std::string::npos) << unwanted << "\n" << opf;
}

TEST(PellixPackageVersion, AnyHtmlDoctypeKeepsTheEpub3Package) {
  // The first book mixes both kinds, so a single HTML5 chapter is enough to keep EPUB 3 even
  // beside an XHTML 1.1 one. The second has no doctype at all.
  for (auto chapters : {std::vector<const char*>{kVersionHtml5, kVersionXhtml11}, std::vector<const char*>{"<html><p>z</p></html>"}}) {
    auto es = copy_through(chapters);
    EXPECT_NE(find_entry(es, "OEBPS/nav.xhtml"), nullptr);
    EXPECT_NE(find_entry(es, "OEBPS/content.opf")->data.find("version=\"3.0\""), std::string::npos);
  }
}

}  // namespace
