/*
 * Turns a BookShape into a ZipBuilder holding a complete EPUB, with all markup put together by
 * string concatenation. The package document, both tables of contents and the chapter entries are
 * generated from the same zero-based index, and the chapter file name comes from one helper, so
 * references and archive entries agree. The content is fixed apart from the shape, which sets the
 * number of chapters, their length and the EPUB version. Ids, paths and the book identifier are
 * repeated as literals in several strings, so a change to one has to be made in its partners as
 * well.
 */
#pragma once
// EPUB 2 and EPUB 3 books built in memory for the round-trip tests and the
// compile benchmarks: linked and embedded stylesheets, headings, inline
// styles, lists, a table, an image, links within and outside the book and
// text beyond ASCII.
#include <string>

#include "pellix/sample_books.hpp"
#include "pellix/zip_builder.hpp"

namespace pellix_test {

// With chapters at 0, fixture_epub writes an empty spine and never calls fixture_chapter. A direct
// call to fixture_chapter needs at least one chapter, because it takes a remainder by that count.
struct BookShape {
  int chapters = 3;
  int paragraphs = 4;  // filler paragraphs per chapter, beyond the fixed content
  bool epub3 = true;
};

// Takes a zero-based index and gives a one-based name: 0 becomes ch1.xhtml.
inline std::string fixture_chapter_name(int i) { return "ch" + std::to_string(i + 1) + ".xhtml"; }

// The words every chapter holds, for checks that text survives.
inline std::string fixture_phrase(int i) { return "Chapter " + std::to_string(i + 1) + " begins here"; }

inline std::string fixture_chapter(const BookShape& shape, int i) {
  std::string n = std::to_string(i + 1);
  // Wraps round so that the last chapter also has a valid target: with 3 chapters, i = 2 gives 3 %
  // 3 = 0, hence ch1.xhtml. A book of one chapter links to itself by file name.
  std::string next = fixture_chapter_name((i + 1) % shape.chapters);
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += shape.epub3 ? "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
                   : "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                     "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n";
  s += "<head><title>Chapter " + n + "</title>\n";
  s += "<style type=\"text/css\">p.note { font-size: 0.8em; color: #555555 }</style>\n";
  // Chapters lie in OEBPS/Text, so the path climbs one level before going down into Styles; the
  // image below does the same.
  s += "<link rel=\"stylesheet\" type=\"text/css\" href=\"../Styles/book.css\"/>\n</head>\n<body>\n";
  s += "<h1 id=\"top\">Chapter " + n + "</h1>\n";
  // The UTF-8 bytes are hex escapes, and such an escape runs on through any hex digits after it.
  // The characters that follow here (comma, v, q, full stop) are not hex digits; a letter from a
  // to f in their place would be swallowed.
  s += "<p class=\"first\">" + fixture_phrase(i) + ", with <b>bold</b>, <i>italic</i> and <span class=\"caps\">small "
       "capitals</span>; caf\xC3\xA9, na\xC3\xAFve, \xE2\x80\x9Cquoted\xE2\x80\x9D.</p>\n";
  s += "<h2>A section</h2>\n";
  for (int k = 0; k < shape.paragraphs; ++k)
    s += "<p>Paragraph " + std::to_string(k + 1) +
         " runs on for a while so that the chapter has some weight: the quick brown fox jumps over the lazy dog, "
         "and <em>then</em> it rests by the river while the <strong>evening</strong> light fades.</p>\n";
  s += "<div class=\"figure\"><img src=\"../Images/pic.png\" alt=\"A picture\"/></div>\n";
  s += "<ul><li>First item</li><li>Second item</li></ul>\n<ol><li>Counted item</li></ol>\n";
  s += "<table><tr><th>Name</th><th>Value</th></tr><tr><td>alpha</td><td>1</td></tr></table>\n";
  s += "<blockquote><p>A quoted passage.</p></blockquote>\n";
  // The fragment resolves in whichever chapter is next because each h1 carries the id top.
  s += "<p>See <a href=\"" + next + "#top\">the next chapter</a> or <a href=\"http://example.com/\">the web</a>.</p>\n";
  s += "<p>Back to <a href=\"#top\">the top</a>.</p>\n";
  s += "<p class=\"note\">A closing note.</p>\n</body>\n</html>\n";
  return s;
}

inline ZipBuilder fixture_epub(const BookShape& shape) {
  ZipBuilder z;
  // The EPUB container format wants mimetype as the first entry, so this call has to stay ahead of
  // the other adds.
  z.add("mimetype", "application/epub+zip");
  z.add("META-INF/container.xml",
        "<?xml version=\"1.0\"?>\n<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles></container>\n",
        true);
  // One loop fills all four fragments, so the manifest, the spine and both tables of contents list
  // the same chapters in the same order.
  std::string manifest, spine, nav_points, nav_items;
  for (int i = 0; i < shape.chapters; ++i) {
    std::string id = "c" + std::to_string(i + 1), name = fixture_chapter_name(i), n = std::to_string(i + 1);
    manifest += "<item id=\"" + id + "\" href=\"Text/" + name + "\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"" + id + "\"/>";
    nav_points += "<navPoint id=\"n" + n + "\" playOrder=\"" + n + "\"><navLabel><text>Chapter " + n +
                  "</text></navLabel><content src=\"Text/" + name + "\"/></navPoint>\n";
    nav_items += "<li><a href=\"Text/" + name + "\">Chapter " + n + "</a></li>";
  }
  std::string opf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"";
  opf += shape.epub3 ? "3.0" : "2.0";
  opf += "\" unique-identifier=\"uid\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
         " xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
         "<dc:identifier id=\"uid\">urn:uuid:0b5d7c1e-6a11-4c55-9a0e-3f1d2c4b5a69</dc:identifier>\n"
         "<dc:title>Fixture Book</dc:title>\n<dc:creator>Ada Writer</dc:creator>\n<dc:language>en</dc:language>\n";
  // EPUB 3 requires a modification date; a fixed one keeps the package text the same from run to
  // run.
  if (shape.epub3) opf += "<meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>\n";
  opf += "</metadata>\n<manifest>\n";
  if (shape.epub3)
    opf += "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
  // The NCX is listed for EPUB 3 too, since the spine's toc attribute refers to its id in both
  // versions.
  opf += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
         "<item id=\"css\" href=\"Styles/book.css\" media-type=\"text/css\"/>\n"
         "<item id=\"pic\" href=\"Images/pic.png\" media-type=\"image/png\"/>\n" +
         manifest + "</manifest>\n<spine toc=\"ncx\">" + spine + "</spine>\n</package>\n";
  z.add("OEBPS/content.opf", opf, true);
  z.add("OEBPS/toc.ncx",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
        "<head><meta name=\"dtb:uid\" content=\"urn:uuid:0b5d7c1e-6a11-4c55-9a0e-3f1d2c4b5a69\"/></head>"
        "<docTitle><text>Fixture Book</text></docTitle><navMap>\n" +
            nav_points + "</navMap></ncx>\n",
        true);
  if (shape.epub3)
    z.add("OEBPS/nav.xhtml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
          "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents</title></head><body>"
          "<nav epub:type=\"toc\" id=\"toc\"><ol>" +
              nav_items + "</ol></nav></body></html>\n",
          true);
  z.add("OEBPS/Styles/book.css",
        "body { margin: 0 5% }\nh1 { font-size: 2em; text-align: center }\n.first { text-indent: 0 }\n"
        ".caps { font-variant: small-caps }\nblockquote { font-style: italic; margin: 1em 2em }\n"
        "td, th { padding: 0.2em }\n",
        true);
  z.add("OEBPS/Images/pic.png", png_bytes());
  // Manifest hrefs are relative to the package document, so Text/ch1.xhtml there is
  // OEBPS/Text/ch1.xhtml here.
  for (int i = 0; i < shape.chapters; ++i) z.add("OEBPS/Text/" + fixture_chapter_name(i), fixture_chapter(shape, i), true);
  return z;
}

}  // namespace pellix_test
