// The AZW3 and MOBI6 importers: refusals at open, the MOBI6 document with
// its anchors, images and transcoding, and the calibre-made fixtures read
// and exported with every image, stylesheet and link resolving.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "pellix/book.hpp"
#include "export/epub.hpp"
#include "import/azw3_importer.hpp"
#include "import/kindle_records.hpp"
#include "import/mobi_importer.hpp"
#include "mobi/xhtml_repair.hpp"
#include "pellix/kindle/builders.hpp"
#include "pellix/zip_reader.hpp"

namespace {

namespace k = pellix_test::kindle;
using pellix::io::ByteSource;
using k::Bytes;

std::string importer_fixture(const std::string& name) { return std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle/" + name; }

// A file that cannot be opened gives an empty string instead of a failure; the reference dump test
// relies on this to notice a missing dump. Binary mode keeps the bytes unchanged.
std::string importer_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// Just the first 16 bytes of each format, with no picture data. That is enough for the importer to
// list them as .jpg and .png.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

// Returns an empty string when the file opens, so a table row can expect success and failure in
// the same way. The flag picks the importer directly, without a file name or extension.
std::string open_error(Bytes file, bool azw3) {
  auto src = ByteSource::from_bytes(std::move(file));
  if (azw3) {
    auto r = pellix::import::azw3::parse(src);
    return r ? "" : r.error().message;
  }
  auto r = pellix::import::mobi::parse(src);
  return r ? "" : r.error().message;
}

TEST(KindleImporters, RefusalsAtOpen) {
  k::MobiBookSpec plain;
  plain.text = "<html><body>x</body></html>";
  Bytes mobi6 = k::build_mobi_book(plain);
  k::MobiBookSpec locked = plain;
  // Differs from the plain book in this field alone. The AZW3 importer turns the plain book away
  // as MOBI6, yet reports this one as encrypted, so the encryption check has to come before the
  // format check.
  locked.header.encryption = 2;
  k::PdbSpec one;
  one.records = {k::build_record0({})};
  struct Case {
    const char* what;
    Bytes file;
    bool azw3;
    std::string message;
  } cases[] = {
      {"40 bytes", Bytes(40, 0), true, "File too short for PDB header"},
      {"40 bytes", Bytes(40, 0), false, "File too short for PDB header"},
      {"one record", k::build_pdb(one), true, "Not enough records"},
      {"encrypted", k::build_mobi_book(locked), true, "Encrypted files are not supported"},
      {"encrypted", k::build_mobi_book(locked), false, "Encrypted files are not supported"},
      {"MOBI6 as AZW3", mobi6, true, "Not a KF8/AZW3 file - use MobiImporter for MOBI6 files"},
      {"MOBI6", mobi6, false, ""},
  };
  for (auto& c : cases) EXPECT_EQ(open_error(c.file, c.azw3), c.message) << c.what << (c.azw3 ? " (azw3)" : " (mobi)");
}

// A file cut short keeps its record list, which then names records past the
// end: refused rather than converted without them.
TEST(KindleImporters, TruncatedFilesAreRefused) {
  for (const std::string name : {"book.azw3", "book.mobi", "book-both.mobi"}) {
    const std::string whole = importer_slurp(importer_fixture(name));
    // Keeps the first two thirds. The record list at the front survives, so read_pdb_header still
    // succeeds and the refusal has to come from the importers.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
    auto pdb = pellix::util::read_pdb_header(ByteSource::from_bytes(cut));
    ASSERT_TRUE(pdb) << name;
    // Finds the first record whose offset is greater than the cut size; an offset equal to it does
    // not count. The search expects each fixture to have a record starting in the part that was
    // dropped.
    std::size_t gone = 0;
    while (pdb->record_offsets[gone] <= cut.size()) ++gone;
    const std::string want = "file truncated: record " + std::to_string(gone) + " starts after the end";
    // book.mobi has no KF8 part, so it goes to the MOBI importer in both calls. The other two must
    // give the same message from either importer.
    EXPECT_EQ(open_error(cut, name != "book.mobi"), want) << name;
    EXPECT_EQ(open_error(cut, false), want) << name;
  }
}

TEST(KindleImporters, EncryptedKf8PartOfACombinedFileIsRefused) {
  auto book = importer_slurp(importer_fixture("book-both.mobi"));
  Bytes b(book.begin(), book.end());
  auto src = ByteSource::from_bytes(b);
  auto opened = pellix::import::azw3::parse(src);
  // The untouched file must open first: this proves that the later refusal comes from the patched
  // field, and it supplies the record number of the KF8 header.
  ASSERT_TRUE(opened) << opened.error().message;
  auto pdb = pellix::util::read_pdb_header(src);
  ASSERT_TRUE(pdb);
  // kf8_start is a record number, so the PDB record list is needed to turn it into a byte
  // position. Record 0 stays unencrypted, which means a check of the first header alone would miss
  // this.
  std::uint32_t at = pdb->record_offsets[opened.value()->kf8_start()];
  k::put_be16(b, at + 12, 1);  // the KF8 header's encryption field
  EXPECT_EQ(open_error(b, true), "Encrypted files are not supported");
}

// A windows-1252 MOBI6 book whose images are interrupted by a FLIS record.
Bytes cp1252_book() {
  k::MobiBookSpec spec;
  // filepos values count bytes of this raw text, where the accented letter is the single byte E9.
  // It takes two bytes in UTF-8, so offsets have to be resolved against the text before
  // conversion.
  spec.text =
      "<html><head><guide><reference type=\"toc\" filepos=0000000080 /></guide></head><body>"
      "<p>Caf\xE9 <a filepos=0000000150>on</a></p><mbp:pagebreak/><p>target here</p>"
      "<img recindex=\"00001\"><img recindex=\"00003\"><img recindex=\"00002\"></body></html>";
  spec.header.encoding = 1252;
  spec.header.full_name = "Tom & Jerry <1>";
  // Cover offset 2 counts records from the first image: 0 is the JPEG, 1 the FLIS record, 2 the
  // PNG. recindex counts from 1, so 00003 is the PNG and 00002 lands on FLIS.
  spec.header.exth = std::vector<k::ExthRecord>{k::exth_u32(201, 2), k::exth_text(100, "An Author")};
  Bytes flis = k::bytes_of("FLIS\0\0\0\x08\0\x41\0\0\0\0\0\0");
  spec.images = {kJpeg, flis, kPng};
  return k::build_mobi_book(spec);
}

TEST(KindleImporters, MobiDocumentIsUtf8XhtmlWithAnchorsAndImagesByRecordDistance) {
  auto imp = pellix::import::mobi::parse(ByteSource::from_bytes(cp1252_book()));
  ASSERT_TRUE(imp) << imp.error().message;
  auto& m = **imp;
  EXPECT_EQ(m.metadata().title, "Tom & Jerry <1>");
  EXPECT_EQ(m.metadata().cover_image, "images/image_0002.png") << "the cover counts records, not listed images";
  ASSERT_EQ(m.toc().size(), 1u);
  EXPECT_EQ(m.toc()[0].href, "content.html");
  EXPECT_EQ(m.source_id(0), "content.html");
  // The whole text is chapter 0, so 1 is the first id without a source, and loading it is an error
  // rather than empty content.
  EXPECT_FALSE(m.source_id(1));
  auto bad = m.load_raw(1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Chapter 1 not found (MOBI6 has single chapter)");

  auto raw = m.load_raw(0);
  ASSERT_TRUE(raw) << raw.error().message;
  std::string doc = text(*raw);
  // The source has unquoted filepos values and img tags that are never closed, neither of which
  // XML permits, so passing this needs the markup to be repaired.
  EXPECT_TRUE(pellix::mobi::is_well_formed_xml(*raw)) << doc;
  EXPECT_TRUE(doc.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << doc;
  EXPECT_NE(doc.find("Caf\xC3\xA9"), std::string::npos) << "windows-1252 text is carried as UTF-8";
  EXPECT_NE(doc.find("<a href=\"#filepos150\">on</a>"), std::string::npos) << doc;
  auto anchor = doc.find("id=\"filepos150\"");
  ASSERT_NE(anchor, std::string::npos) << doc;
  EXPECT_LT(anchor, doc.find("target here")) << "the anchor stands at the linked offset";
  EXPECT_NE(doc.find("<img src=\"images/image_0000.jpg\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("<img src=\"images/image_0002.png\""), std::string::npos) << doc;
  // The image tag pointing at the FLIS record must lose its recindex without gaining a link to a
  // file that does not exist.
  EXPECT_EQ(doc.find("recindex=\"00002\""), std::string::npos);
  EXPECT_EQ(doc.find("image_0001"), std::string::npos) << "record 1 is no image";

  std::vector<std::string> assets;
  for (auto& a : m.list_assets()) assets.push_back(a.string());
  // Names keep the gap left by the FLIS record, so the number in a name still leads straight to
  // its record.
  EXPECT_EQ(assets, (std::vector<std::string>{"images/image_0000.jpg", "images/image_0002.png"}));
  // Loading must not use up or alter the importer's state: a second call gives the same bytes.
  auto again = m.load_raw(0);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *raw);
}

TEST(KindleImporters, ImageAssetPaths) {
  auto imp = pellix::import::mobi::parse(ByteSource::from_bytes(cp1252_book()));
  ASSERT_TRUE(imp);
  auto& m = **imp;
  // Only the number selects the record. Zero padding, a plus sign, a missing extension and even
  // the wrong extension still reach the PNG.
  for (const char* p : {"images/image_0002.png", "images/image_2.jpg", "images/image_+2"}) {
    auto r = m.load_asset(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(*r, kPng) << p;
  }
  // No digits, a letter, a minus sign or another path shape is refused as a bad path, before any
  // record is looked up.
  for (const char* p : {"images/image_.jpg", "images/image_x.jpg", "images/image_-1.jpg", "cover.jpg"}) {
    auto r = m.load_asset(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, std::string("Invalid asset path: ") + p);
  }
  // This number does not fit in 32 bits. It must be reported as out of bounds, not wrapped round
  // to some existing record.
  auto far = m.load_asset("images/image_99999999999.jpg");
  ASSERT_FALSE(far);
  EXPECT_NE(far.error().message.find("out of bounds"), std::string::npos) << far.error().message;
}

// The assembled text of each fixture equals the reference dump.
TEST(KindleImporters, AssembledTextMatchesReferenceDumps) {
  struct Case {
    const char* book;
    const char* dump;
    bool kf8;
  } cases[] = {{"book.mobi", "book.mobi.rawml", false},
               {"book.azw3", "book.azw3.rawml", true},
               {"book-both.mobi", "book-both.mobi.rawml", true},
               {"book-both.mobi", "book-both.mobi.kf7.rawml", false}};
  for (const auto& c : cases) {
    std::string want = importer_slurp(importer_fixture(c.dump));
    // One missing dump skips the rest of the test, including the rows after it.
    if (want.empty()) GTEST_SKIP() << "no reference dump " << c.dump;
    auto src = ByteSource::open(importer_fixture(c.book));
    ASSERT_TRUE(src);
    auto r0 = pellix::import::kindle::open_record0(*src);
    ASSERT_TRUE(r0) << r0.error().message;
    // Base 0 with the header of record 0 selects the MOBI6 text of the combined file, or the whole
    // of a plain AZW3. The combined file appears in two rows, and the base and header are all that
    // separate its two texts.
    std::uint64_t base = 0;
    auto header = r0->header;
    if (c.kf8) {
      auto imp = pellix::import::azw3::parse(*src);
      ASSERT_TRUE(imp);
      base = (*imp)->kf8_start();
      if (base) {
        // The KF8 part has a header of its own, with its own record counts and compression. Record
        // 0 is counted from base here, so this is the first record of that part.
        auto rec = r0->file.record(0, base);
        ASSERT_TRUE(rec);
        header = *pellix::mobi::headers::parse_mobi_header(*rec);
      }
    }
    auto t = pellix::import::kindle::assemble_text(r0->file, base, header);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(text(*t), want) << c.dump;
  }
}

// Every src and href inside the chapters and stylesheets of an exported book
// names an entry of the archive, and every fragment an id in its target.
void expect_links_resolve(const std::string& epub, const std::string& what) {
  auto entries = pellix_test::read_zip(epub);
  std::map<std::string, std::string> files;
  for (auto& e : entries) files[e.name] = e.data;
  // Collected over all files before any link is checked, since a link may point to a file that
  // comes later in the map.
  std::map<std::string, std::set<std::string>> ids;
  std::regex id_re("\\sid=\"([^\"]+)\"");
  for (auto& [name, data] : files)
    for (std::sregex_iterator it(data.begin(), data.end(), id_re), end; it != end; ++it) ids[name].insert((*it)[1]);
  // Group 1 holds a src or href value, group 2 the inside of a CSS url(). Only one of them matches
  // at a time.
  std::regex ref_re("\\s(?:src|href)=\"([^\"]*)\"|url\\(([^)]*)\\)");
  int checked = 0;
  for (auto& [name, data] : files) {
    bool doc = name.ends_with(".html") || name.ends_with(".xhtml");
    if (!doc && !name.ends_with(".css")) continue;
    // Keeps the trailing slash. For a name without a slash, rfind gives npos, adding 1 wraps to 0,
    // and the directory is empty.
    std::string dir = name.substr(0, name.rfind('/') + 1);
    for (std::sregex_iterator it(data.begin(), data.end(), ref_re), end; it != end; ++it) {
      std::string ref = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      // Stands before the skip of external links, so a leftover kindle: reference is reported even
      // if it contains "://".
      EXPECT_EQ(ref.find("kindle:"), std::string::npos) << what << " " << name << ": " << ref;
      if (ref.find("://") != std::string::npos || ref.starts_with("mailto:")) continue;
      std::string path = ref.substr(0, ref.find('#'));
      std::string frag = ref.find('#') == std::string::npos ? "" : ref.substr(ref.find('#') + 1);
      // A bare fragment such as "#x" has an empty path and refers to the file it stands in.
      std::string target = path.empty() ? name : dir + path;
      // "a/../b" as the archive names it.
      for (std::size_t up; (up = target.find("/../")) != std::string::npos;) {
        // For "OEBPS/text/../images/a.jpg", up is 10 and prev is 5, so 8 characters from position
        // 6 go and "OEBPS/images/a.jpg" is left. Without an earlier slash the cut starts at 0. The
        // loop repeats until no such step remains.
        auto prev = target.rfind('/', up - 1);
        target.erase(prev == std::string::npos ? 0 : prev + 1, up + 4 - (prev == std::string::npos ? 0 : prev + 1));
      }
      EXPECT_TRUE(files.count(target)) << what << " " << name << ": " << ref << " -> " << target;
      if (!frag.empty()) EXPECT_TRUE(ids[target].count(frag)) << what << " " << name << ": " << ref;
      ++checked;
    }
  }
  // Without this, an export with no links at all would pass.
  EXPECT_GT(checked, 0) << what;
}

// Exports into memory with default options. A failure is recorded but does not end the calling
// test, which goes on with whatever was written.
std::string export_book(pellix::Book& book) {
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({}, book, out);
  EXPECT_TRUE(r) << r.error().message;
  return out.str();
}

TEST(KindleImporters, Azw3FixtureReadsAndExportsWithEveryReferenceResolved) {
  for (const char* name : {"book.azw3", "book-both.mobi"}) {
    // The combined file is read as AZW3 from a copy with that extension.
    std::string path = importer_fixture(name);
    auto src = ByteSource::open(path);
    ASSERT_TRUE(src);
    // Calling the AZW3 importer directly selects the KF8 part of the combined file; the MOBI test
    // opens the same file by path and gets the MOBI6 part.
    auto parsed = pellix::import::azw3::parse(*src);
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message;
    pellix::Book book(std::unique_ptr<pellix::Importer>(std::move(*parsed)));
    EXPECT_EQ(book.metadata().title, "The Lighthouse Keeper\xE2\x80\x99s Ledger") << name;
    EXPECT_EQ(book.metadata().authors.size(), 2u) << name;
    ASSERT_GE(book.spine().size(), 3u) << name;
    ASSERT_TRUE(book.metadata().cover_image) << name;
    EXPECT_TRUE(book.load_asset(*book.metadata().cover_image)) << name;
    EXPECT_GE(book.toc().size(), 3u) << name;
    for (const auto& e : book.toc()) EXPECT_TRUE(e.href.starts_with("part")) << e.href;
    // Loading each chapter here also builds the parts, which the anchor check below depends on.
    for (const auto& item : book.spine()) {
      auto raw = book.load_raw(item.id);
      ASSERT_TRUE(raw) << name << " " << item.id << ": " << raw.error().message;
      EXPECT_TRUE(pellix::mobi::is_well_formed_xml(*raw)) << name << " " << item.id;
      auto again = book.load_raw(item.id);
      EXPECT_EQ(*again, *raw);
    }
    // Once the parts are built every entry lands on an element of its part.
    std::size_t anchored = 0;
    for (const auto& e : book.toc()) {
      auto hash = e.href.find('#');
      if (hash == std::string::npos) continue;
      ++anchored;
      bool found = false;
      // Spine items are matched by source name, because a contents entry holds a file name and not
      // a chapter id. The part is then searched for the id given after the hash.
      for (const auto& item : book.spine())
        if (book.source_id(item.id) == e.href.substr(0, hash))
          found = text(*book.load_raw(item.id)).find(" id=\"" + e.href.substr(hash + 1) + "\"") != std::string::npos;
      EXPECT_TRUE(found) << name << ": " << e.href;
    }
    // Entries without a fragment were skipped above, so this count requires that there were none.
    EXPECT_EQ(anchored, book.toc().size()) << name;
    // Ids start at 0, so the spine size is the first one past the end.
    auto missing = book.load_raw(static_cast<pellix::ChapterId>(book.spine().size()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Chapter " + std::to_string(book.spine().size()) + " not found");
    auto epub = export_book(book);
    expect_links_resolve(epub, name);
    bool stylesheet = false;
    for (auto& e : pellix_test::read_zip(epub)) stylesheet |= e.name.ends_with(".css") && !e.data.empty();
    EXPECT_TRUE(stylesheet) << name;
  }
}

TEST(KindleImporters, MobiFixtureExportsWithEveryLinkResolved) {
  for (const char* name : {"book.mobi", "book-both.mobi"}) {
    auto book = pellix::Book::open(importer_fixture(name));
    ASSERT_TRUE(book) << name << ": " << book.error().message;
    EXPECT_GE(book->toc().size(), 3u) << name;
    // Split at its chapters, the files after content.html named in order.
    ASSERT_GE(book->spine().size(), 3u) << name;
    EXPECT_EQ(book->source_id(1), "content_0001.html");
    ASSERT_TRUE(book->metadata().cover_image) << name;
    auto epub = export_book(*book);
    expect_links_resolve(epub, name);
    // The table of contents points at anchors of the files that hold them.
    auto entries = pellix_test::read_zip(epub);
    for (const auto& e : book->toc()) {
      auto hash = e.href.find('#');
      ASSERT_NE(hash, std::string::npos) << e.href;
      EXPECT_TRUE(e.href.starts_with("content")) << e.href;
      // Contents entries are relative to the book, while the archive keeps its files under OEBPS/,
      // so the prefix is added before the lookup. A null result means the file was not exported,
      // and must stop the test before it is used.
      const auto* file = pellix_test::find_entry(entries, "OEBPS/" + e.href.substr(0, hash));
      ASSERT_NE(file, nullptr) << name << ": " << e.href;
      EXPECT_NE(file->data.find("id=\"" + e.href.substr(hash + 1) + "\""), std::string::npos) << name << ": " << e.href;
    }
  }
}

}  // namespace
