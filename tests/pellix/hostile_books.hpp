#pragma once
// EPUBs that a hostile-input probe found the reader or the writer mishandling,
// built byte by byte: the export tests, the validation run and the fuzz seed
// replay share them.
#include <string>

#include "pellix/zip_builder.hpp"

namespace pellix_test {

// The sample book with its first chapter listed `repeats` times in the spine.
inline ZipBuilder repeated_spine_epub(int repeats) {
  ZipBuilder z = sample_epub();
  for (auto& it : z.items) {
    if (it.name != "OEBPS/content.opf") continue;
    std::string refs;
    for (int i = 0; i < repeats; ++i) refs += "<itemref idref=\"c1\"/>";
    const std::string one = "<itemref idref=\"c1\"/>";
    it.data.replace(it.data.find(one), one.size(), refs);
  }
  return z;
}

// Chapters that are not well-formed XHTML: a NUL byte, text in a declared
// single-byte encoding, markup left open, bytes that are not UTF-8.
inline ZipBuilder malformed_chapters_epub() {
  ZipBuilder z = sample_epub();
  const std::string head =
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Bad</title></head><body>";
  for (auto& it : z.items) {
    if (it.name == "OEBPS/Text/ch1.xhtml")
      it.data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + head + "<h1>One</h1><p id=\"p\">First" +
                std::string(1, '\0') + " chapter.</p><p><a href=\"ch2.xhtml\">Next</a></p></body></html>\n";
    if (it.name == "OEBPS/Text/ch2.xhtml")
      it.data = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n" + head +
                "<h1>Two</h1><p>\x93Second chapter.\x94</p></body></html>\n";
  }
  z.add("OEBPS/Text/ch3.xhtml", head + "<p>Left <b>open<p>and \xC3 not UTF-8 &nbsp; <br>", true);
  for (auto& it : z.items) {
    if (it.name != "OEBPS/content.opf") continue;
    const std::string last = "<itemref idref=\"c2\"/>";
    it.data.replace(it.data.find(last), last.size(), last + "<itemref idref=\"c3\"/>");
    const std::string item = "</manifest>";
    it.data.replace(it.data.find(item), item.size(),
                    "<item id=\"c3\" href=\"Text/ch3.xhtml\" media-type=\"application/xhtml+xml\"/>\n" + item);
  }
  return z;
}

// One deflated entry that inflates to `inflated` zero bytes while declaring
// that size, in an archive of a few hundred KiB at most.
inline ZipBuilder zip_bomb(std::size_t inflated) {
  ZipBuilder z;
  z.add("mimetype", "application/epub+zip");
  z.add("bomb.xhtml", std::string(inflated, '\0'), true);
  return z;
}

}  // namespace pellix_test
