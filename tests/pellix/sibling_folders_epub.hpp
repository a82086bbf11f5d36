/*
 * Assembles an in-memory EPUB whose package document sits in OEBPS/ while its content sits in
 * folders beside it, so a reader has to resolve each reference against the folder of the file that
 * holds it. The function only queues entries on a ZipBuilder; no ZIP bytes exist until the caller
 * runs build() on the result, and until then a test can still add or alter items. The package, the
 * NCX and the chapters spell the same targets in different ways, so moving or renaming an entry
 * means changing each of those spellings too.
 */
#pragma once
// A book laid out as some converters write them, with every reference of its
// package reaching a sibling folder through "../".
#include <string>

#include "pellix/sample_books.hpp"
#include "pellix/zip_builder.hpp"

namespace pellix_test {

// The layout some converters give a book: the package document and NCX in
// OEBPS/, chapters, stylesheet and images in sibling folders that every
// reference reaches with "../" (one with "./../"). An EPUB 2 package with
// XHTML 1.1 chapters.
inline ZipBuilder sibling_folders_epub() {
  ZipBuilder z;
  // EPUB wants this entry first and uncompressed, so it is added before the others and leaves
  // deflate at its default of false.
  z.add("mimetype", "application/epub+zip");
  // full-path counts from the archive root, not from META-INF/, so it has to match the name of the
  // next entry exactly.
  z.add("META-INF/container.xml",
        "<?xml version=\"1.0\"?>\n<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles></container>\n",
        true);
  // Hrefs resolve against OEBPS/: "../text/part0001.xhtml" becomes text/part0001.xhtml, and
  // "./../text/part0002.xhtml" becomes text/part0002.xhtml. The spine and the cover meta refer to
  // manifest ids rather than paths, so an id and its uses must change together.
  z.add("OEBPS/content.opf",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uuid_id\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
        "<dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">2b7c1f0e-5d1a-4c4e-9f64-0a4bbf1f7a11</dc:identifier>\n"
        "<dc:title>Sibling Folders</dc:title>\n<dc:creator opf:role=\"aut\">Ada Writer</dc:creator>\n"
        "<dc:language>en</dc:language>\n<meta name=\"cover\" content=\"cover\"/>\n"
        "</metadata>\n<manifest>\n"
        "<item id=\"titlepage\" href=\"../text/titlepage.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"part1\" href=\"../text/part0001.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"part2\" href=\"./../text/part0002.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"css\" href=\"../styles/stylesheet.css\" media-type=\"text/css\"/>\n"
        "<item id=\"cover\" href=\"../images/cover.png\" media-type=\"image/png\"/>\n"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
        "</manifest>\n<spine toc=\"ncx\"><itemref idref=\"titlepage\"/><itemref idref=\"part1\"/>"
        "<itemref idref=\"part2\"/></spine>\n"
        "<guide><reference type=\"cover\" title=\"Cover\" href=\"../text/titlepage.xhtml\"/></guide>\n"
        "</package>\n",
        true);
  // The entry for part two has its dot segment in the middle, and "../text/./part0002.xhtml" must
  // still come out as the text/part0002.xhtml that the manifest reaches by another spelling. The
  // nested entry points into the same file as its parent and differs only by the fragment
  // "#later".
  z.add("OEBPS/toc.ncx",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head>"
        "<meta name=\"dtb:uid\" content=\"2b7c1f0e-5d1a-4c4e-9f64-0a4bbf1f7a11\"/></head>"
        "<docTitle><text>Sibling Folders</text></docTitle><navMap>"
        "<navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>One</text></navLabel>"
        "<content src=\"../text/part0001.xhtml\"/>"
        "<navPoint id=\"n2\" playOrder=\"2\"><navLabel><text>One, later</text></navLabel>"
        "<content src=\"../text/part0001.xhtml#later\"/></navPoint></navPoint>"
        "<navPoint id=\"n3\" playOrder=\"3\"><navLabel><text>Two</text></navLabel>"
        "<content src=\"../text/./part0002.xhtml\"/></navPoint>"
        "</navMap></ncx>\n",
        true);
  // Title and body go into the markup unescaped, so callers must pass well-formed XHTML. The
  // stylesheet link is relative to text/, where the chapters are stored.
  auto chapter = [](const std::string& title, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
           title + "</title><link href=\"../styles/stylesheet.css\" rel=\"stylesheet\" type=\"text/css\"/></head>"
           "<body class=\"calibre\">" + body + "</body></html>\n";
  };
  z.add("text/titlepage.xhtml",
        chapter("Cover", "<div><img src=\"../images/cover.png\" alt=\"cover\" class=\"calibre1\"/></div>"), true);
  // The id "later" is what the NCX fragment points at. The link to part0002.xhtml has no folder
  // part, so it resolves inside text/.
  z.add("text/part0001.xhtml",
        chapter("One", "<h1 class=\"calibre2\">One</h1><p class=\"calibre3\">First chapter.</p>"
                       "<p id=\"later\" class=\"calibre3\">Later. <a href=\"part0002.xhtml\">Next</a></p>"),
        true);
  z.add("text/part0002.xhtml", chapter("Two", "<h1 class=\"calibre2\">Two</h1><p class=\"calibre3\">Second chapter.</p>"),
        true);
  z.add("styles/stylesheet.css",
        ".calibre { display: block } .calibre1 { height: auto } .calibre2 { font-weight: bold }\n"
        ".calibre3 { text-indent: 2em; margin: 0 }\n",
        true);
  z.add("images/cover.png", png_bytes());
  return z;
}

}  // namespace pellix_test
