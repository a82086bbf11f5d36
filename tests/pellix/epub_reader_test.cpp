// The EPUB reader: the archive index and entry reads (hostile archives among
// them), the container, package, NCX and navigation documents, and the
// importer over a whole book.
#include <gtest/gtest.h>

#include <fstream>

#include "book_chapters.hpp"
#include "pellix/book.hpp"
#include "epub/archive.hpp"
#include "epub/parsers.hpp"
#include "import/epub_importer.hpp"
#include "io/byte_source.hpp"
#include "pellix/sibling_folders_epub.hpp"
#include "pellix/xml_pull.hpp"
#include "pellix/zip_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/text_decode.hpp"

namespace {

using namespace pellix;
using pellix_test::ZipBuilder;
using pellix_test::ZipItem;
namespace ep = pellix::import::epub;
namespace pp = pellix::epub::parser;

// The iterator pair copies the whole string, NUL bytes included, so a temporary such as z.build()
// can be passed.
io::ByteSource reader_source(const std::string& s) { return io::ByteSource::from_bytes({s.begin(), s.end()}); }
std::string str(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
// Takes a view, so a plain literal ends at its first NUL; a case with embedded NULs has to arrive
// as a std::string built with an explicit length.
std::vector<std::uint8_t> reader_bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PellixEpubArchive, IndexesAndReadsStoredAndDeflatedEntries) {
  ZipBuilder z;
  // The third argument asks for deflate; the other entries are stored. "OEBPS/" is a folder entry
  // without data.
  z.add("mimetype", "application/epub+zip").add("OEBPS/", "").add("a.txt", std::string(5000, 'x'), true);
  z.add("empty", "").add("a.txt", "second");
  auto src = reader_source(z.build());
  auto idx = ep::index_archive(src);
  ASSERT_TRUE(idx) << idx.error().message;
  std::vector<std::string> names;
  for (const auto& p : idx->assets) names.push_back(p.string());
  // The asset list keeps archive order and both "a.txt" entries, while the lookup by name below
  // can return only one of them.
  EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "OEBPS/", "a.txt", "empty", "a.txt"}));
  EXPECT_EQ(str(*ep::read_entry(src, idx->entries, "mimetype")), "application/epub+zip");
  EXPECT_EQ(str(*ep::read_entry(src, idx->entries, "a.txt")), "second");  // the later duplicate wins
  // An empty file and a folder entry both read as a success with zero bytes, not as an error.
  EXPECT_EQ(ep::read_entry(src, idx->entries, "empty")->size(), 0u);
  EXPECT_EQ(ep::read_entry(src, idx->entries, "OEBPS/")->size(), 0u);
  // Names are compared with their case, so "A.TXT" does not find "a.txt", and the message repeats
  // the name as it was asked for.
  auto missing = ep::read_entry(src, idx->entries, "A.TXT");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "File not found in ZIP: A.TXT");
}

TEST(PellixEpubArchive, ReadsZip64Records) {
  ZipBuilder z;
  z.zip64 = true;
  // The tail "end" after 3000 equal bytes makes a read that stops early or loses its last bytes
  // visible.
  z.add("one", "first entry").add("two", std::string(3000, 'q') + "end", true);
  auto src = reader_source(z.build());
  auto idx = ep::index_archive(src);
  ASSERT_TRUE(idx) << idx.error().message;
  ASSERT_EQ(idx->assets.size(), 2u);
  EXPECT_EQ(str(*ep::read_entry(src, idx->entries, "one")), "first entry");
  EXPECT_EQ(str(*ep::read_entry(src, idx->entries, "two")), std::string(3000, 'q') + "end");
  // 8 is ZIP's method number for deflate, which shows that "two" really was compressed and that
  // the method came through the index.
  EXPECT_EQ(idx->entries.at("two").compression, 8);
}

// Refusals come at two stages: most of the table fails while indexing, the oversized entry only
// when it is read. Unsafe names, by contrast, are dropped one by one without failing the archive.
TEST(PellixEpubArchive, HostileArchives) {
  struct Case {
    const char* label;
    ZipItem item;
    std::optional<ErrorKind> index_error;  // else the read of "x" fails with read_error
    // Matched as a substring, so the rest of the error text may change freely.
    std::string message_part;
  };
  // 4 << 20 is 4,194,304 zero bytes, which deflate to a small fraction of that. Its case declares
  // a size of 100, so the read has to fail instead of returning more than was declared.
  std::string bomb(4 << 20, '\0');
  // The two header cases differ in where the offset points: 0x7FFFFFF0 lies far beyond the end of
  // the file, while 2 lies inside it but not at the start of a local header. Both must give the
  // same error.
  std::vector<Case> cases = {
      {"encrypted", {"x", "data", false, 0x1}, ErrorKind::Unsupported, "Encrypted"},
      {"aes", {"x", "data", false, 0, 99}, ErrorKind::Unsupported, "Encrypted"},
      {"bzip2", {"x", "data", false, 0, 12}, ErrorKind::Unsupported, "Unsupported compression method: 12"},
      {"local header outside", {"x", "data", false, 0, {}, {}, 0x7FFFFFF0}, ErrorKind::InvalidData, "missing data start"},
      {"local header elsewhere", {"x", "data", false, 0, {}, {}, 2}, ErrorKind::InvalidData, "missing data start"},
      {"bomb", {"x", bomb, true, 0, {}, 100}, std::nullopt, "Zip entry too large"},
  };
  for (const auto& c : cases) {
    ZipBuilder z;
    // The item is pushed whole because the cases set flags, method, size and offset, which the add
    // calls here do not pass.
    z.items.push_back(c.item);
    auto src = reader_source(z.build());
    auto idx = ep::index_archive(src);
    // With an index error expected, the archive must be refused before any entry is read.
    // Otherwise indexing must succeed first, so that the failure is known to come from read_entry.
    if (c.index_error) {
      ASSERT_FALSE(idx) << c.label;
      EXPECT_EQ(idx.error().kind, *c.index_error) << c.label;
      EXPECT_NE(idx.error().message.find(c.message_part), std::string::npos) << c.label << ": " << idx.error().message;
    } else {
      ASSERT_TRUE(idx) << c.label << ": " << idx.error().message;
      auto r = ep::read_entry(src, idx->entries, "x");
      ASSERT_FALSE(r) << c.label;
      EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.label << ": " << r.error().message;
    }
  }
  // Names that could escape a folder are never indexed; the rest of the book still is.
  ZipBuilder names;
  // The explicit length 3 keeps the NUL inside the name; without it the literal would end at "a",
  // a harmless name that would be indexed.
  names.add("../evil", "a").add("/etc/passwd", "b").add(std::string("a\0b", 3), "c").add("C:/x", "d");
  // "OEBPS/../../up" goes down one folder and up two, ending above the root. In "ok/..data" the
  // dots only begin a file name, so it must survive: a check for ".." has to compare whole path
  // segments.
  names.add("OEBPS/../../up", "e").add("ok/..data", "f");
  auto src = reader_source(names.build());
  auto idx = ep::index_archive(src);
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->assets.size(), 1u);
  EXPECT_EQ(idx->assets[0].string(), "ok/..data");
  // Not an archive, a truncated one, a damaged deflate stream.
  EXPECT_EQ(ep::index_archive(reader_source("not a zip at all, just text")).error().kind, ErrorKind::InvalidData);
  std::string whole = ZipBuilder().add("a", "b").build();
  // The end record that closes a ZIP takes at least 22 bytes, so cutting 5 off the end leaves it
  // incomplete.
  EXPECT_FALSE(ep::index_archive(reader_source(whole.substr(0, whole.size() - 5))));
  ZipBuilder damaged;
  // Method 8 is declared while the deflate flag stays false, so the bytes set on the next line are
  // stored as they are but read as a deflate stream.
  damaged.items.push_back({"x", "", false, 0, 8, 10});
  // The low bits of 0xFF announce a final block of deflate's reserved type 11, so decoding fails
  // at the very first block.
  damaged.items[0].data = "\xFF\xFF\xFF\xFF garbage";
  auto dsrc = reader_source(damaged.build());
  auto didx = ep::index_archive(dsrc);
  // Indexing does not inflate the data, so the damage shows only when the entry is read.
  ASSERT_TRUE(didx);
  EXPECT_FALSE(ep::read_entry(dsrc, didx->entries, "x"));
}

// Follows one reader through a six-byte source; each step depends on the position the previous one
// left.
TEST(PellixIo, SourceReaderSeeksAndReads) {
  io::SourceReader r(reader_source("abcdef"));
  std::vector<std::uint8_t> buf(4);
  EXPECT_EQ(*r.read(buf), 4u);
  EXPECT_EQ(str(buf), "abcd");
  // Only "ef" is left, so the read is short. A short read is a success, and 0 marks the end.
  EXPECT_EQ(*r.read(buf), 2u);
  EXPECT_EQ(*r.read(buf), 0u);
  // The offset counts from the end: 6 - 1 = 5.
  EXPECT_EQ(*r.seek(io::SourceReader::Whence::End, -1), 5u);
  // 5 - 10 would be -5. The seek is refused, and the position checked below must still be 5.
  auto bad = r.seek(io::SourceReader::Whence::Current, -10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Seek before 0");
  EXPECT_EQ(r.position(), 5u);
  // Seeking beyond the end is allowed; the reads that follow simply return 0 bytes.
  EXPECT_EQ(*r.seek(io::SourceReader::Whence::Start, 100), 100u);
  EXPECT_EQ(*r.read(buf), 0u);
  EXPECT_FALSE(io::ByteSource::open("/nonexistent/book.epub"));
}

TEST(PellixText, SniffsByteOrderMarksAndDeclarations) {
  struct Case {
    std::string in;
    // The encoding the caller claims for the bytes; empty when there is no claim.
    std::optional<std::string> label;
    std::string out;
  };
  // The UTF-16 inputs give their length, 6, because they contain NULs. Bytes 0x93 and 0x94
  // labelled iso-8859-1 come out as curly quotes, so that label is decoded as windows-1252. A
  // stray 0xFF under a utf-8 label becomes U+FFFD and does not trigger the windows-1252 fallback.
  std::vector<Case> cases = {
      {"plain", {}, "plain"},
      {"\xEF\xBB\xBFwith mark", {}, "with mark"},
      {std::string("\xFF\xFEh\0i\0", 6), {}, "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), {}, "hi"},
      {"caf\xE9", {}, "caf\xC3\xA9"},                       // windows-1252 fallback
      {"\x93q\x94", std::string("iso-8859-1"), "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"caf\xC3\xA9", std::string("windows-1252"), "caf\xC3\xA9"},  // valid UTF-8 wins over the label
      {"bad\xFF", std::string("utf-8"), "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto b = reader_bytes(c.in);
    // The table owns its labels as strings; the view made here points into the current case, which
    // outlives the call.
    EXPECT_EQ(util::sniff_bom(b, c.label ? std::optional<std::string_view>(*c.label) : std::nullopt), c.out) << c.in;
  }
  // The name is returned with the case it was written in, and single quotes are accepted as well
  // as double ones.
  EXPECT_EQ(util::sniff_xml_encoding(reader_bytes("<?xml version=\"1.0\" encoding='ISO-8859-1'?><a/>")), "ISO-8859-1");
  EXPECT_EQ(util::sniff_xml_encoding(reader_bytes("<?xml version=\"1.0\"?><a/>")), std::nullopt);
  // An encoding attribute on an ordinary element does not count; only the XML declaration does.
  EXPECT_EQ(util::sniff_xml_encoding(reader_bytes("<a encoding=\"x\"/>")), std::nullopt);
  // Joins the two steps: the declaration supplies the label, and byte 0x80 becomes the euro sign.
  // The declaration itself stays in the text, so it still says windows-1252 although the result is
  // UTF-8.
  EXPECT_EQ(ep::decode_document(reader_bytes("<?xml version=\"1.0\" encoding=\"windows-1252\"?><t>\x80</t>")),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?><t>\xE2\x82\xAC</t>");
}

TEST(PellixEpubParsers, Container) {
  auto ok = [](std::string_view s) { return pp::parse_container(s); };
  // A UTF-8 byte order mark before the root element is skipped.
  EXPECT_EQ(*ok("\xEF\xBB\xBF<container><rootfiles><rootfile full-path=\"a/b.opf\"/></rootfiles></container>"), "a/b.opf");
  // A rootfile without full-path is passed over, not treated as an error, and the search goes on
  // to the next one.
  EXPECT_EQ(*ok("<container><rootfile media-type=\"x\"/><rootfile full-path=\"second.opf\"/></container>"), "second.opf");
  // Element names are matched as written, so "c:rootfile" is not a rootfile even though the
  // document is well-formed.
  auto prefixed = ok("<c:container xmlns:c=\"u\"><c:rootfile full-path=\"x.opf\"/></c:container>");
  ASSERT_FALSE(prefixed);
  EXPECT_EQ(prefixed.error().message, "No rootfile found in container.xml");
  // Bytes that are not UTF-8 give InvalidData, while the mismatched tags in the next check give
  // Other; callers can tell the two apart.
  EXPECT_EQ(ok(std::string("\xFF\xFE<\0c\0/\0>\0", 10)).error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(ok("<container><rootfile full-path=\"x\"></container>").error().kind, ErrorKind::Other);
  // The base is everything up to and including the last slash, so a reference can be appended
  // directly. A package at the root has an empty base.
  EXPECT_EQ(ep::package_base("OEBPS/content.opf"), "OEBPS/");
  EXPECT_EQ(ep::package_base("a/b/c.opf"), "a/b/");
  EXPECT_EQ(ep::package_base("content.opf"), "");
}

// References are relative URLs against the package document's folder: "."
// and ".." are resolved before the archive lookup; only a path that climbs
// above the archive's root is refused.
TEST(PellixEpubImporter, RebasesReferencesAsRelativeUrls) {
  struct Case {
    const char* base;
    const char* href;
    std::optional<std::string> want;  // none: refused
  } cases[] = {
      {"OEBPS/", "ch.xhtml#s2", "OEBPS/ch.xhtml#s2"},
      {"OEBPS/", "#s2", "#s2"},
      {"OEBPS/", "", ""},
      {"OEBPS/", "chapter%201.xhtml", "OEBPS/chapter%201.xhtml"},  // no decoding
      {"OEBPS/", "Text//a.xhtml", "OEBPS/Text//a.xhtml"},          // kept as written without dot segments
      {"OEBPS/", "../text/titlepage.xhtml", "text/titlepage.xhtml"},
      {"OEBPS/", "./../text/a.xhtml#x/../y", "text/a.xhtml#x/../y"},  // the fragment is not a path
      {"a/b/", "../../c.xhtml", "c.xhtml"},
      {"a/b/", "./c/../d.xhtml", "a/b/d.xhtml"},
      {"", "./c.xhtml", "c.xhtml"},
      {"OEBPS/", "../../escape.xhtml", std::nullopt},
      {"", "../c.xhtml", std::nullopt},
      {"a/", "b/../../../c.xhtml", std::nullopt},
  };
  // To trace the last row: "a/" with "b/../../../c.xhtml" enters a and b, the first two ".."
  // return to the root, and the third would climb above it. A reference that is empty or only a
  // fragment is returned unchanged, without the base.
  for (const auto& c : cases) {
    auto got = ep::rebase_href(c.base, c.href);
    if (!c.want) {
      ASSERT_FALSE(got) << c.base << c.href;
      EXPECT_EQ(got.error().kind, ErrorKind::InvalidData);
      EXPECT_NE(got.error().message.find("leaves the book's archive"), std::string::npos) << got.error().message;
      // Skips the comparison below, which reads c.want and needs it to hold a value.
      continue;
    }
    ASSERT_TRUE(got) << c.base << c.href << ": " << got.error().message;
    EXPECT_EQ(*got, *c.want) << c.base << c.href;
  }
}

TEST(PellixEpubImporter, ReadsABookWhosePackageReachesSiblingFolders) {
  testing_support::TempDir dir;
  auto path = dir / "sibling.epub";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before Book::open reads it.
  std::ofstream(path, std::ios::binary) << pellix_test::sibling_folders_epub().build();
  auto book = Book::open(path);
  ASSERT_TRUE(book) << book.error().message;
  ASSERT_EQ(book->spine().size(), 3u);
  // The package sits in OEBPS, so a "../text/" reference resolves to a path from the archive's
  // root, with no "OEBPS/" left in it.
  EXPECT_EQ(book->source_id(0), "text/titlepage.xhtml");
  EXPECT_EQ(book->source_id(2), "text/part0002.xhtml");
  EXPECT_NE(str(*book->load_raw(1)).find("First chapter."), std::string::npos);
  ASSERT_EQ(book->toc().size(), 2u);
  EXPECT_EQ(book->toc()[0].href, "text/part0001.xhtml");
  EXPECT_EQ(book->toc()[0].children[0].href, "text/part0001.xhtml#later");
  // The NCX writes this one as "../text/./part0002.xhtml"; both dot segments have to go for it to
  // match the spine's path.
  EXPECT_EQ(book->toc()[1].href, "text/part0002.xhtml");
  EXPECT_EQ(book->metadata().cover_image, "images/cover.png");
  // The chapter's stylesheet and image are found through its own "../".
  auto title = pellix::load_chapter(*book, 0);
  ASSERT_TRUE(title) << title.error().message;
  // The count is asserted first because the next line dereferences begin().
  ASSERT_EQ((*title)->semantics.srcs.size(), 1u);
  EXPECT_EQ((*title)->semantics.srcs.begin()->second, "images/cover.png");
  auto one = pellix::load_chapter(*book, 1);
  ASSERT_TRUE(one) << one.error().message;
  bool bold = false;
  // Looks through the whole style pool, since which style carries the weight is not fixed.
  for (const auto& st : (*one)->styles.styles()) bold = bold || st.font_weight == 700;
  EXPECT_TRUE(bold) << "the sibling folder's stylesheet was not applied";

  // A manifest, NCX or navigation reference that climbs out of the archive
  // refuses the book, naming the reference.
  auto with = [&](const std::string& name, const std::string& from, const std::string& to) {
    // Starts from a fresh builder on each call, so one case's edit does not carry over into the
    // next.
    auto z = pellix_test::sibling_folders_epub();
    // Replaces the first occurrence only. The text in "from" must occur in the named entry:
    // otherwise find returns npos and replace throws.
    for (auto& it : z.items)
      if (it.name == name) it.data.replace(it.data.find(from), from.size(), to);
    auto p = dir / "escape.epub";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << z.build();
    return Book::open(p);
  };
  // "named" is kept apart from "to" because a replacement may carry markup, such as href="...",
  // that the error message does not.
  struct Escape {
    std::string name, from, to, named;
  };
  // From OEBPS, "../" reaches the archive's root, so a second "../" is already one step too many.
  const Escape escapes[] = {
      {"OEBPS/content.opf", "../text/part0001.xhtml", "../../text/part0001.xhtml", "../../text/part0001.xhtml"},
      {"OEBPS/content.opf", "href=\"toc.ncx\"", "href=\"../../toc.ncx\"", "../../toc.ncx"},
      {"OEBPS/toc.ncx", "../text/./part0002.xhtml", "../../../part0002.xhtml", "../../../part0002.xhtml"},
  };
  for (const auto& e : escapes) {
    auto refused = with(e.name, e.from, e.to);
    ASSERT_FALSE(refused) << e.to;
    EXPECT_NE(refused.error().message.find(e.named), std::string::npos) << refused.error().message;
  }
}

// The argument is the text between "&" and ";", without either.
TEST(PellixEpubParsers, EntityResolution) {
  EXPECT_EQ(pp::resolve_entity("#65"), "A");
  EXPECT_EQ(pp::resolve_entity("#x41"), "A");
  EXPECT_EQ(pp::resolve_entity("#+65"), "A");
  EXPECT_EQ(pp::resolve_entity("amp"), "&");
  // Built from a count because a literal "\0" would convert to an empty string.
  EXPECT_EQ(pp::resolve_entity("#0"), std::string(1, '\0'));
  // These are refused for different reasons: a capital X, a surrogate, 1114112 (0x110000, one past
  // the last code point), missing digits, a negative number, and an HTML name that XML does not
  // predefine.
  for (const char* none : {"#X41", "#xD800", "#1114112", "#x", "nbsp", "#-1", "#"})
    EXPECT_EQ(pp::resolve_entity(none), std::nullopt) << none;
}

TEST(PellixEpubParsers, PackageDocument) {
  // The refinements come both before and after the elements they refine, and one omits the "#", so
  // they can be matched only once the whole metadata block has been read.
  auto opf = pp::parse_opf(
      "<package><metadata>"
      "<dc:title>First</dc:title><dc:title id=\"t1\">A <i>B</i> C</dc:title>"
      "<meta refines=\"#t1\" property=\"file-as\">Sort</meta>"
      "<meta property=\"file-as\" refines=\"#c2\">Second, Author</meta>"
      "<dc:creator id=\"c1\">One</dc:creator><dc:creator id=\"c2\">Two</dc:creator>"
      "<meta refines=\"c1\" property=\"file-as\">One, Author</meta>"
      "<dc:contributor id=\"k\">Ed</dc:contributor><meta refines=\"#k\" property=\"role\">edt</meta>"
      "<dc:identifier></dc:identifier><dc:identifier>id-2</dc:identifier><dc:identifier>id-3</dc:identifier>"
      "<meta property=\"belongs-to-collection\" id=\"s\">Series</meta>"
      "<meta refines=\"#s\" property=\"group-position\">2.5</meta>"
      "<meta property=\"dcterms:modified\">  2024-01-01T00:00:00Z </meta>"
      "<meta name=\"cover\" content=\"img\"/>"
      "</metadata><dc:title>Outside</dc:title>"
      "<manifest><item id=\"img\" href=\"i.png\" media-type=\"image/png\"/>"
      "<item id=\"n\" href=\"nav.xhtml\" properties=\"scripted nav\"/>"
      "<item id=\"x\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
      "<item href=\"noid.xhtml\"/><item id=\"open\" href=\"o.xhtml\"></item>"
      "<item id=\"c\" href=\"chapter%201.xhtml#s1\"/></manifest>"
      "<spine toc=\"x\"><itemref idref=\"c\"/><itemref idref=\"\"/><itemref idref=\"nope\" linear=\"no\"/></spine></package>");
  ASSERT_TRUE(opf) << opf.error().message;
  const auto& m = opf->metadata;
  // The second title replaces "First", and the title after the metadata block is ignored. "A "
  // loses its space and joins "B"; " C" comes after the inner end tag and is left out.
  EXPECT_EQ(m.title, "AB");  // collected to the first end tag
  EXPECT_EQ(m.title_sort, "Sort");
  EXPECT_EQ(m.authors, (std::vector<std::string>{"One", "Two"}));
  // The sort name of the first creator is used, although the second creator's stands earlier in
  // the document.
  EXPECT_EQ(m.author_sort, "One, Author");
  ASSERT_EQ(m.contributors.size(), 1u);
  EXPECT_EQ(m.contributors[0].role, "edt");
  // The empty identifier is skipped and the first one with text is kept; unlike the title, a later
  // one does not replace it.
  EXPECT_EQ(m.identifier, "id-2");
  ASSERT_TRUE(m.collection);
  EXPECT_EQ(m.collection->name, "Series");
  EXPECT_EQ(m.collection->position, 2.5);
  EXPECT_EQ(m.modified_date, "2024-01-01T00:00:00Z");
  // The cover meta holds a manifest id, "img", which is looked up to give the item's href.
  EXPECT_EQ(m.cover_image, "i.png");
  // "nav" is found as one word in the list "scripted nav", not by comparing the whole attribute.
  EXPECT_EQ(opf->nav_href, "nav.xhtml");
  EXPECT_EQ(opf->ncx_href, "toc.ncx");
  // The parser keeps empty and unknown idrefs, and linear="no" does not remove one; the importer
  // sorts out the unknown ones later.
  EXPECT_EQ(opf->spine, (std::vector<std::string>{"c", "", "nope"}));
  EXPECT_EQ(opf->manifest.count("open"), 0u);
  // Of six items, the one without an id and the one written with a separate end tag are not
  // recorded, which leaves img, n, x and c.
  EXPECT_EQ(opf->manifest.size(), 4u);
  EXPECT_EQ(opf->manifest.at("c").first, "chapter%201.xhtml#s1");

  auto empty = pp::parse_opf("<package/>");
  ASSERT_TRUE(empty);
  // A package without any sections is valid input and gives empty results; mismatched tags are an
  // error.
  EXPECT_TRUE(empty->spine.empty() && empty->manifest.empty() && !empty->ncx_href && !empty->nav_href);
  EXPECT_FALSE(pp::parse_opf("<package><metadata></package>"));
}

TEST(PellixEpubParsers, Ncx) {
  auto toc = pp::parse_ncx(
      "<ncx><docTitle><text>Doc</text></docTitle><navMap>"
      "<navPoint playOrder=\"+7\"><navLabel><text>A &amp; </text><text>B</text></navLabel><content src=\"a.xhtml#s\"/>"
      "  <navPoint playOrder=\"-1\"><navLabel><text>Child</text></navLabel><content src=\"c.xhtml\"/></navPoint>"
      "</navPoint>"
      "<navPoint playOrder=\"18446744073709551615\"><navLabel><text>  </text></navLabel><content src=\"x.xhtml\"/>"
      "  <navPoint><navLabel><text>Lost</text></navLabel><content src=\"l.xhtml\"/></navPoint></navPoint>"
      "<navPoint playOrder=\"18446744073709551616\"><navLabel><text>Big</text></navLabel><content src=\"b.xhtml\"></content></navPoint>"
      "<navPoint playOrder=\"007\"><navLabel><text>Last</text></navLabel><content src=\"z.xhtml\"/></navPoint>"
      "</navMap></ncx>");
  ASSERT_TRUE(toc) << toc.error().message;
  // The entry with a blank label is dropped together with its child "Lost", and the "Big" entry is
  // absent too, leaving the first and the last.
  ASSERT_EQ(toc->size(), 2u);
  // Each text element is trimmed before joining, so "A & " and "B" give "A &B".
  EXPECT_EQ((*toc)[0].title, "A &B");
  EXPECT_EQ((*toc)[0].href, "a.xhtml#s");
  EXPECT_EQ((*toc)[0].play_order, 7u);
  ASSERT_EQ((*toc)[0].children.size(), 1u);
  // A negative playOrder leaves the field empty but keeps the entry.
  EXPECT_EQ((*toc)[0].children[0].play_order, std::nullopt);
  EXPECT_EQ((*toc)[1].title, "Last");
  // Leading zeros are read as decimal, and the repeated 7 is accepted: play orders need not be
  // unique.
  EXPECT_EQ((*toc)[1].play_order, 7u);
  EXPECT_FALSE(pp::parse_ncx("<ncx><navMap></ncx>"));

  // Deep nesting is assembled on the heap-held stack.
  std::string deep = "<ncx>";
  for (int i = 0; i < 200; ++i) deep += "<navPoint><navLabel><text>L</text></navLabel><content src=\"d.xhtml\"/>";
  for (int i = 0; i < 200; ++i) deep += "</navPoint>";
  deep += "</ncx>";
  auto d = pp::parse_ncx(deep);
  ASSERT_TRUE(d) << d.error().message;
  int depth = 0;
  // The loop has no condition of its own; it follows the first child down and stops at the entry
  // without children.
  for (const TocEntry* e = &(*d)[0];; e = &e->children[0]) {
    ++depth;
    if (e->children.empty()) break;
  }
  EXPECT_EQ(depth, 200);

  // Nesting beyond the XML reader's depth limit is refused with a message.
  std::string too_deep = "<ncx>";
  // The 5000 tags are properly closed below, so depth is the only reason left to refuse the
  // document.
  for (int i = 0; i < 5000; ++i) too_deep += "<navPoint>";
  for (int i = 0; i < 5000; ++i) too_deep += "</navPoint>";
  too_deep += "</ncx>";
  auto refused = pp::parse_ncx(too_deep);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message.empty());
}

TEST(PellixEpubParsers, NavLandmarks) {
  auto marks = pp::parse_nav_landmarks(
      "<html><body><nav type=\"toc\"><a href=\"t.xhtml\" type=\"bodymatter\">No</a></nav>"
      "<nav epub:type=\"landmarks\"><ol>"
      "<li><a epub:type=\"chapter bodymatter\" href=\"c.xhtml#x\">Start <span>here</span></a></li>"
      "<li><a epub:type=\"COVER\" href=\"cover.xhtml\">Cover</a></li>"
      "<li><a href=\"n.xhtml\">No type</a></li>"
      "<li><a epub:type=\"toc\" href=\"nav.xhtml\"/></li>"
      "<li><a epub:type=\"endnotes\" href=\"e.xhtml\"></a></li>"
      "</ol></nav><a epub:type=\"index\" href=\"i.xhtml\">after</a></body></html>");
  ASSERT_TRUE(marks) << marks.error().message;
  // Only links inside the nav whose epub:type is "landmarks" count. Of those, "COVER" fails on its
  // case, one has no type, and the self-closed "toc" link yields nothing.
  ASSERT_EQ(marks->size(), 2u);
  // The type is a list of words: "chapter" maps to no kind here, so "bodymatter" decides.
  EXPECT_EQ((*marks)[0].kind, LandmarkKind::BodyMatter);
  EXPECT_EQ((*marks)[0].title, "Starthere");
  EXPECT_EQ((*marks)[0].href, "c.xhtml#x");
  EXPECT_EQ((*marks)[1].kind, LandmarkKind::Notes);
  EXPECT_EQ((*marks)[1].title, "");
  // A nav without a type is not an error; the list is just empty.
  EXPECT_TRUE(pp::parse_nav_landmarks("<html><nav/></html>")->empty());
}

TEST(PellixEpubImporter, OpensABook) {
  testing_support::TempDir dir;
  auto path = dir / "book.epub";
  {
    std::ofstream(path, std::ios::binary) << pellix_test::sample_epub().build();
  }
  auto book = Book::open(path);
  ASSERT_TRUE(book) << book.error().message;
  EXPECT_EQ(book->metadata().title, "Sample & Book");
  EXPECT_EQ(book->metadata().author_sort, "Writer, Ada");
  ASSERT_EQ(book->spine().size(), 2u);  // the unknown idref gets no chapter
  // Chapter ids follow the position in the resulting spine, so the dropped idref leaves no gap and
  // 2 is the first unknown id.
  EXPECT_EQ(book->spine()[1].id, 1u);
  EXPECT_EQ(book->source_id(0), "OEBPS/Text/ch1.xhtml");
  EXPECT_EQ(book->source_id(1), "OEBPS/Text/ch2.xhtml");
  EXPECT_EQ(book->source_id(2), std::nullopt);
  auto raw = book->load_raw(1);
  ASSERT_TRUE(raw);
  EXPECT_NE(str(*raw).find("Second chapter."), std::string::npos);
  EXPECT_EQ(book->load_raw(2).error().message, "Chapter ID 2 not found");
  ASSERT_EQ(book->toc().size(), 2u);
  EXPECT_EQ(book->toc()[0].href, "OEBPS/Text/ch1.xhtml");
  EXPECT_EQ(book->toc()[0].children[0].href, "OEBPS/Text/ch1.xhtml#p");
  EXPECT_EQ(book->list_assets().size(), 8u);
  // Backslashes are accepted as separators, but case is not folded: the lower-case path on the
  // next line is not found.
  EXPECT_EQ(str(*book->load_asset("OEBPS\\Styles\\style.css")), "p { margin: 0 }\n");
  EXPECT_EQ(book->load_asset("oebps/styles/style.css").error().message, "File not found in ZIP: oebps/styles/style.css");
  // Chapters compile through the shared pipeline: text kept, the link target
  // resolved against the chapter's path in the book.
  auto chapter = pellix::load_chapter(*book, 0);
  ASSERT_TRUE(chapter) << chapter.error().message;
  std::string text;
  (*chapter)->append_text(0, text);
  EXPECT_NE(text.find("First chapter."), std::string::npos) << text;
  ASSERT_EQ((*chapter)->semantics.hrefs.size(), 1u);
  EXPECT_EQ((*chapter)->semantics.hrefs.begin()->second, "OEBPS/Text/ch2.xhtml");
  EXPECT_EQ(pellix::load_chapter(*book, 2).error().message, "Chapter ID 2 not found");

  // Opens the importer directly, without Book around it, to read the landmarks it collected.
  auto imp = ep::open(path);
  ASSERT_TRUE(imp);
  ASSERT_EQ((*imp)->landmarks().size(), 1u);
  EXPECT_EQ((*imp)->landmarks()[0].href, "OEBPS/Text/ch1.xhtml");

  // A missing NCX leaves the table of contents empty; a broken one fails the open.
  auto variant = [&](const std::string& ncx) {
    // An empty argument renames the NCX entry, so the package still refers to a file that is no
    // longer there; any other text replaces the entry's content.
    auto z = pellix_test::sample_epub();
    for (auto& it : z.items)
      if (it.name == "OEBPS/toc.ncx") it.name = ncx.empty() ? "OEBPS/gone.ncx" : it.name, it.data = ncx.empty() ? it.data : ncx,
                                      it.deflate = false;
    auto p = dir / "variant.epub";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << z.build();
    return Book::open(p);
  };
  auto no_ncx = variant("");
  ASSERT_TRUE(no_ncx) << no_ncx.error().message;
  EXPECT_TRUE(no_ncx->toc().empty());
  EXPECT_FALSE(variant("<ncx><navMap></ncx>"));
  // A file that cannot be opened is reported as Os, distinct from the InvalidData given for a file
  // that is not an archive.
  EXPECT_EQ(Book::open(dir / "absent.epub").error().kind, ErrorKind::Os);
}

}  // namespace
