/*
 * Turns a list of entries into the bytes of a ZIP archive, and uses that to make a small sample
 * EPUB. Callers queue entries with add(), may then edit items or set zip64, and finally call
 * build(). That makes one pass over the items, writing each local header and body while collecting
 * the matching central directory record, then appends the directory and the end records. The
 * optional fields of an entry change what the headers claim but never the body itself, which is
 * how an archive comes to contradict its own contents. build() changes nothing in the builder, so
 * it can be called again after more edits.
 */
#pragma once
// Builds ZIP archives byte by byte for the reader's tests, including the
// shapes a well-behaved writer never makes: ZIP64 records, lying sizes,
// encrypted flags, unknown methods, hostile names and bad offsets.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellix_test {

struct ZipItem {
  std::string name;
  std::string data;
  bool deflate = false;
  // Copied as is into both headers. Setting the encryption bit only claims encryption; the data
  // stays as it was.
  std::uint16_t flags = 0;
  // Changes only the number in the headers; whether the body is compressed still depends on
  // deflate.
  std::optional<std::uint16_t> method;          // overrides the method written
  std::optional<std::uint32_t> declared_size;   // overrides the uncompressed size written
  // Reaches the central directory only, and only while zip64 is off, since the ZIP64 form carries
  // the real offset in its extra field.
  std::optional<std::uint32_t> local_offset;    // overrides the local header offset written
};

// Negative window bits make zlib leave out its own header and checksum trailer, giving the bare
// stream that ZIP method 8 calls for.
inline std::string raw_deflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings of the stream, so it is asked for after deflateInit2. With
  // that much room, one deflate call with Z_FINISH can take all the input, and no loop is needed.
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class ZipBuilder {
 public:
  std::vector<ZipItem> items;
  bool zip64 = false;  // write the end records and every entry in their 64-bit forms

  // Names are not checked, so duplicates and hostile paths go in as given. Returning the builder
  // lets calls be chained.
  ZipBuilder& add(std::string name, std::string data, bool deflate = false) {
    ZipItem item;
    item.name = std::move(name);
    item.data = std::move(data);
    item.deflate = deflate;
    items.push_back(std::move(item));
    return *this;
  }

  std::string build() const {
    std::string out, cd;
    for (const auto& it : items) {
      std::string body = it.deflate ? raw_deflate(it.data) : it.data;
      std::uint16_t method = it.method.value_or(it.deflate ? 8 : 0);
      // ZIP defines the checksum over the uncompressed data, so it is taken from data and not from
      // body, and it stays true even when declared_size lies.
      std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), it.data.size()));
      // Taken before the header is appended, so it is the position of this entry's signature,
      // which the directory must point at.
      std::uint64_t offset = out.size();
      std::uint32_t usize = it.declared_size.value_or(static_cast<std::uint32_t>(it.data.size()));
      std::string extra;
      // The ZIP64 extra field has id 1 and 24 bytes of content: three 8-byte values in the
      // format's fixed order of uncompressed size, compressed size and offset. A reader looks here
      // for each 32-bit field that holds 0xFFFFFFFF.
      if (zip64) {
        le16(extra, 1);
        le16(extra, 24);
        le64(extra, usize);
        le64(extra, body.size());
        le64(extra, offset);
      }
      le32(out, 0x04034b50);
      le16(out, zip64 ? 45 : 20);
      le16(out, it.flags);
      le16(out, method);
      // These four bytes are the modification time and date together. Keeping them zero makes the
      // output independent of the clock.
      le32(out, 0);
      le32(out, crc);
      le32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(body.size()));
      le32(out, zip64 ? 0xFFFFFFFF : usize);
      le16(out, static_cast<std::uint16_t>(it.name.size()));
      le16(out, 0);
      out += it.name;
      out += body;

      le32(cd, 0x02014b50);
      le16(cd, zip64 ? 45 : 20);
      le16(cd, zip64 ? 45 : 20);
      le16(cd, it.flags);
      le16(cd, method);
      le32(cd, 0);
      le32(cd, crc);
      le32(cd, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(body.size()));
      le32(cd, zip64 ? 0xFFFFFFFF : usize);
      le16(cd, static_cast<std::uint16_t>(it.name.size()));
      le16(cd, static_cast<std::uint16_t>(extra.size()));
      // From here on come the comment length, the disk number, the internal attributes and the
      // four-byte external attributes, all zero.
      le16(cd, 0);
      le16(cd, 0);
      le16(cd, 0);
      le32(cd, 0);
      le32(cd, zip64 ? 0xFFFFFFFF : it.local_offset.value_or(static_cast<std::uint32_t>(offset)));
      cd += it.name;
      cd += extra;
    }
    // Must be read before the directory is appended, because the end records store where the
    // directory starts.
    std::uint64_t cd_offset = out.size();
    out += cd;
    if (zip64) {
      // The locator written further down needs this position: a reader works backwards from the
      // end record to the locator, and from there to this record.
      std::uint64_t z = out.size();
      le32(out, 0x06064b50);
      // The size leaves out the signature and this field itself: two 2-byte versions, two 4-byte
      // disk numbers and four 8-byte values make 4 + 8 + 32 = 44.
      le64(out, 44);
      le16(out, 45);
      le16(out, 45);
      le32(out, 0);
      le32(out, 0);
      le64(out, items.size());
      le64(out, items.size());
      le64(out, cd.size());
      le64(out, cd_offset);
      le32(out, 0x07064b50);
      le32(out, 0);
      le64(out, z);
      le32(out, 1);
    }
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    // The count is written twice, for this disk and for the whole archive. In ZIP64 form the
    // fields are filled with ones, which sends the reader to the 64-bit record.
    le16(out, zip64 ? 0xFFFF : static_cast<std::uint16_t>(items.size()));
    le16(out, zip64 ? 0xFFFF : static_cast<std::uint16_t>(items.size()));
    le32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd.size()));
    le32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_offset));
    le16(out, 0);
    return out;
  }

 private:
  // Writes the low byte first, as ZIP requires on any host: 0x0102 is appended as 02 01. Higher
  // bits that do not fit the width are dropped.
  static void le16(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static void le32(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static void le64(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
};

// A small, valid EPUB 3 with an NCX, a navigation document, a stylesheet,
// two deflated chapters and a nested table of contents.
inline ZipBuilder sample_epub() {
  ZipBuilder z;
  z.add("mimetype", "application/epub+zip");
  z.add("META-INF/container.xml",
        "<?xml version=\"1.0\"?>\n<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles></container>\n",
        true);
  // The spine names an idref "missing" that has no manifest item, between two that do, so a reader
  // has to cope with the gap to reach the second chapter. The title holds an escaped ampersand and
  // should read "Sample & Book".
  z.add("OEBPS/content.opf",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<dc:identifier id=\"uid\">urn:uuid:12345678-1234-4234-8234-123456789abc</dc:identifier>\n"
        "<dc:title id=\"t\">Sample &amp; Book</dc:title>\n"
        "<meta refines=\"#t\" property=\"file-as\">Sample Book, The</meta>\n"
        "<dc:creator id=\"c1\">Ada Writer</dc:creator>\n"
        "<meta refines=\"#c1\" property=\"file-as\">Writer, Ada</meta>\n"
        "<dc:language>en</dc:language>\n"
        "<meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>\n"
        "</metadata>\n<manifest>\n"
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
        "<item id=\"css\" href=\"Styles/style.css\" media-type=\"text/css\"/>\n"
        "<item id=\"c1\" href=\"Text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"c2\" href=\"Text/ch2.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "</manifest>\n<spine toc=\"ncx\"><itemref idref=\"c1\"/><itemref idref=\"missing\"/><itemref idref=\"c2\"/></spine>\n"
        "</package>\n",
        true);
  // This table of contents nests "One, part" under "One", while the navigation document lists just
  // the two chapters, so a test can tell which of the two was read.
  z.add("OEBPS/toc.ncx",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head/>"
        "<docTitle><text>Sample</text></docTitle><navMap>"
        "<navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>One</text></navLabel><content src=\"Text/ch1.xhtml\"/>"
        "<navPoint id=\"n2\" playOrder=\"2\"><navLabel><text>One, part</text></navLabel><content src=\"Text/ch1.xhtml#p\"/></navPoint>"
        "</navPoint>"
        "<navPoint id=\"n3\" playOrder=\"3\"><navLabel><text>Two</text></navLabel><content src=\"Text/ch2.xhtml\"/></navPoint>"
        "</navMap></ncx>\n",
        true);
  // Two nav elements share the document, so the table of contents has to be picked by its
  // epub:type; the landmarks list also links to the first chapter.
  z.add("OEBPS/nav.xhtml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Nav</title></head><body>"
        "<nav epub:type=\"toc\" id=\"toc\"><ol><li><a href=\"Text/ch1.xhtml\">One</a></li><li><a href=\"Text/ch2.xhtml\">Two</a></li></ol></nav>"
        "<nav epub:type=\"landmarks\" hidden=\"\"><ol><li><a epub:type=\"bodymatter chapter\" href=\"Text/ch1.xhtml\">Start</a></li></ol></nav>"
        "</body></html>\n",
        true);
  z.add("OEBPS/Styles/style.css", "p { margin: 0 }\n", true);
  auto chapter = [](const std::string& title, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
           title + "</title><link rel=\"stylesheet\" type=\"text/css\" href=\"../Styles/style.css\"/></head><body>" + body +
           "</body></html>\n";
  };
  z.add("OEBPS/Text/ch1.xhtml", chapter("One", "<h1>One</h1><p id=\"p\">First chapter.</p><p><a href=\"ch2.xhtml\">Next</a></p>"), true);
  // Leaves out the deflate argument, so this chapter is stored and the chapters cover both
  // methods.
  z.add("OEBPS/Text/ch2.xhtml", chapter("Two", "<h1>Two</h1><p>Second chapter.</p>"));
  return z;
}

}  // namespace pellix_test
