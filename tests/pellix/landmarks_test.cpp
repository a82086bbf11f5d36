// The book's landmarks in the written package: the navigation document's
// landmarks list in an EPUB 3 package, the guide in an EPUB 2 one; only
// landmarks whose target was written, each type and target once.
#include <gtest/gtest.h>

#include <sstream>

#include "export/epub.hpp"
#include "pellix/memory_importer.hpp"
#include "pellix/zip_reader.hpp"

namespace {

using namespace pellix_test;
using pellix::LandmarkKind;

// Chapters with this doctype make the export write an EPUB 2 package, and those with the HTML5 one
// below an EPUB 3 package. The paragraph's id is the anchor that the #p landmarks point to.
const char* kXhtml11 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p id=\"p\">x</p></body></html>\n";
const char* kHtml5 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p id=\"p\">y</p></body></html>\n";

std::unique_ptr<MemoryImporter> book_with(const char* chapter, std::vector<pellix::Landmark> landmarks) {
  auto imp = std::make_unique<MemoryImporter>();
  imp->meta.title = "T";
  imp->add_chapter("text/c0.xhtml", {}, chapter);
  imp->add_chapter("text/c1.xhtml", {}, chapter);
  imp->landmark_list = std::move(landmarks);
  return imp;
}

// The check on the result does not stop the function, because gtest's fatal assertions need a void
// return type. After a failed export the zip reader still gets whatever was written.
std::vector<ZipEntry> write(std::unique_ptr<MemoryImporter> imp) {
  pellix::Book book(std::move(imp));
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({}, book, out);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return read_zip(out.str());
}

// Three of the six are written. StartReading and BodyMatter map to one output type, so the second
// is a repeat and the first, having no title, appears as Start. Cover and Acknowledgements share a
// target but differ in type, so both stay.
const std::vector<pellix::Landmark> kMarks = {
    {LandmarkKind::Cover, "The cover", "text/c0.xhtml"},
    {LandmarkKind::StartReading, "", "text/c1.xhtml#p"},
    {LandmarkKind::BodyMatter, "Again", "text/c1.xhtml#p"},  // the same type and target once more
    {LandmarkKind::Notes, "Gone", "text/missing.xhtml"},      // no such document: left out
    {LandmarkKind::Index, "Far", "https://example.com/i"},  // outside the book: left out
    {LandmarkKind::Acknowledgements, "Thanks & all", "text/c0.xhtml"},
};

TEST(PellixLandmarks, Epub3NavigationDocumentListsThem) {
  auto es = write(book_with(kHtml5, kMarks));
  const std::string& nav = find_entry(es, "OEBPS/nav.xhtml")->data;
  const std::string want =
      "  <nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n"
      "    <ol>\n"
      "      <li><a epub:type=\"cover\" href=\"text/c0.xhtml\">The cover</a></li>\n"
      "      <li><a epub:type=\"bodymatter\" href=\"text/c1.xhtml#p\">Start</a></li>\n"
      "      <li><a epub:type=\"acknowledgments\" href=\"text/c0.xhtml\">Thanks &amp; all</a></li>\n"
      "    </ol>\n"
      "  </nav>\n"
      "</body>\n";
  // The expected text runs through the closing body tag, so the landmarks list must also be the
  // last thing in the document.
  EXPECT_NE(nav.find(want), std::string::npos) << nav;
  EXPECT_EQ(find_entry(es, "OEBPS/content.opf")->data.find("<guide>"), std::string::npos);
}

// The guide has its own type names: text where the navigation document says bodymatter, and
// acknowledgements with an extra e.
TEST(PellixLandmarks, Epub2PackageHasThemAsItsGuide) {
  auto es = write(book_with(kXhtml11, kMarks));
  const std::string& opf = find_entry(es, "OEBPS/content.opf")->data;
  const std::string want =
      "  </spine>\n"
      "  <guide>\n"
      "    <reference type=\"cover\" title=\"The cover\" href=\"text/c0.xhtml\"/>\n"
      "    <reference type=\"text\" title=\"Start\" href=\"text/c1.xhtml#p\"/>\n"
      "    <reference type=\"acknowledgements\" title=\"Thanks &amp; all\" href=\"text/c0.xhtml\"/>\n"
      "  </guide>\n"
      "</package>\n";
  // Matching from the end of the spine to the end of the package also fixes the guide's place
  // between them.
  EXPECT_NE(opf.find(want), std::string::npos) << opf;
}

TEST(PellixLandmarks, BooksWithoutUsableLandmarksWriteNone) {
  for (const char* chapter : {kHtml5, kXhtml11}) {
    // A list whose only target is missing must give the same result as an empty one, with no empty
    // wrapper element left behind.
    for (auto marks : {std::vector<pellix::Landmark>{},
                       std::vector<pellix::Landmark>{{LandmarkKind::Toc, "Gone", "text/missing.xhtml"}}}) {
      auto es = write(book_with(chapter, marks));
      EXPECT_EQ(find_entry(es, "OEBPS/content.opf")->data.find("guide"), std::string::npos);
      // The lookup is conditional because the package made from XHTML 1.1 chapters need not have a
      // navigation document.
      if (const auto* nav = find_entry(es, "OEBPS/nav.xhtml")) EXPECT_EQ(nav->data.find("landmarks"), std::string::npos);
    }
  }
}

}  // namespace
