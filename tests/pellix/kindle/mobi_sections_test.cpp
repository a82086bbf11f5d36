// The MOBI6 text worked on in sections: where the text is cut, position
// targets gathered from pieces, the repair written section by section, and
// the importer's document equal to the one repaired whole.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "import/kindle_records.hpp"
#include "import/mobi_importer.hpp"
#include "mobi/filepos_anchors.hpp"
#include "mobi/text_sections.hpp"
#include "mobi/xhtml_repair.hpp"
#include "pellix/kindle/builders.hpp"
#include "util/text_decode.hpp"

namespace {

namespace k = pellix_test::kindle;
using namespace pellix::mobi;

// Checks that working on a MOBI6 text in sections gives what working on it whole would give. Cut
// positions and link targets are found from pieces of several sizes and compared with fixed or
// whole-text results; the sectioned repair is compared byte for byte with the repair of the full
// string. Last, complete books are built in memory and imported, and the bodies of their files,
// joined in spine order with links between files reduced to bare ids, must equal a reference made
// by the single-pass functions. The helpers make the long book, that reference and the extracted
// bodies.
std::string sections_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Where two long documents first differ, with a little of each around it.
std::string first_difference(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // Both texts ended together, so they are equal; if one is merely a prefix of the other, the
  // shorter length is reported as the position.
  if (i == a.size() && i == b.size()) return "";
  // The subtraction is guarded because the index is unsigned. The start never passes the end of
  // either text, so substr cannot throw: a difference at 100 shows bytes 40 to 159.
  std::size_t from = i > 60 ? i - 60 : 0;
  return "at " + std::to_string(i) + ":\n  " + std::string(a.substr(from, 120)) + "\n  " +
         std::string(b.substr(from, 120));
}

// The cuts found in `s` fed in pieces of `piece` bytes, the way the importer
// feeds decompressed records: the unread text is kept from the last cut on.
std::vector<std::uint64_t> cuts_of(std::string_view s, std::size_t piece, bool in_body, std::uint64_t min_length) {
  // One object lives through all pieces, since what is open at the end of one piece must still
  // count in the next.
  SectionCuts cuts(in_body);
  std::vector<std::uint64_t> out;
  std::uint64_t base = 0;
  std::string pending;
  // The piece size must not be zero, or this loop would not advance.
  for (std::size_t at = 0; at < s.size(); at += piece) {
    pending.append(s.substr(at, piece));
    // One piece can complete several cuts, so the search repeats until none is found. The last
    // argument is the earliest absolute offset accepted, which moves on with each cut.
    while (auto c = cuts.next(pending, base, base + min_length)) {
      out.push_back(*c);
      // Cuts are offsets into the whole text while the buffer begins at base: with base 6 and a
      // cut at 16, ten bytes are dropped. Base must move in the next step to keep the two in line.
      pending.erase(0, *c - base);
      base = *c;
    }
  }
  return out;
}

TEST(MobiSections, CutsOnlyWhereNoElementIsOpen) {
  // '|' marks where a cut is expected.
  struct Case {
    // Shown together with the piece size when a case fails.
    const char* what;
    std::string marked;
    // Tells the cutter that the text begins inside the body, so cuts may come without a body tag
    // having been seen.
    bool in_body;
  } cases[] = {
      {"page breaks and blocks in the body",
       "<html><head><title>a<div></title></head><body>|<p>one|<p>two|<mbp:pagebreak/>|<div>x</div>|<H1>t</H1>"
       "</body></html>",
       false},
      {"inside a block", "<body>|<div><p>a<div>b</div><mbp:pagebreak/></div>|<p>c", false},
      {"an unclosed inline element holds on", "<body>|<p><b>bold<p>still</b>|<p>end", false},
      {"comments, styles, scripts and quotes are not markup",
       "<body>|<p>a<!-- <div> -->b<style>x<div>y</STYLE><script>if(a<b)</script><i title = \"a>b<div>\">x</i><img alt=don't>|<p>it's|<div>",
       false},
      {"an end tag closes what its start left open", "<body>|<ul><li>a<li>b</ul>|<p>c<span><br><img src=a>"
       "<a id=x/></span>|<hr>", false},
      {"a text without head is body from its start", "text|<p>a|<div>b</div>", true},
      {"no cut before the body", "<html><p>a<div>b</div>", false},
      {"formatting closed by its parent goes on until its end tag",
       "<body>|<div><b>x</div><p>y<p>z</b>|<p>w", false},
      {"tables and inline tags are no cut", "<body>|<p>a<table><tr><td>x</table><span>y</span>", false},
  };
  for (const auto& c : cases) {
    std::string plain;
    std::vector<std::uint64_t> expected;
    for (char ch : c.marked) {
      // The mark is not copied, so the length so far is the cut's offset in the plain text: "ab|c"
      // expects a cut at 2. A case therefore cannot contain a literal bar.
      if (ch == '|') expected.push_back(plain.size());
      else plain += ch;
    }
    // The whole text at once is the baseline; pieces of 1, 3 and 7 bytes split tags, comments and
    // quotes at many places, and the cuts must not depend on that. A minimum of 1 lets every
    // possible cut show.
    for (std::size_t piece : {plain.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}})
      EXPECT_EQ(cuts_of(plain, piece, c.in_body, 1), expected) << c.what << ", pieces of " << piece;
  }
}

TEST(MobiSections, SectionsHoldAtLeastTheMinimum) {
  std::string s = "<body>";
  for (int i = 0; i < 50; ++i) s += "<p>paragraph " + std::to_string(i) + "</p>";
  auto cuts = cuts_of(s, 5, false, 100);
  ASSERT_FALSE(cuts.empty());
  std::uint64_t last = 0;
  for (auto c : cuts) {
    // The minimum is measured from the previous cut, and for the first one from the start of the
    // text.
    EXPECT_GE(c - last, 100u);
    EXPECT_EQ(s.compare(c, 3, "<p>"), 0) << c;
    last = c;
  }
}

TEST(MobiSections, TargetsFromPiecesEqualTargetsOfTheWhole) {
  // Between the good numbers stand one without digits and one too large for 64 bits; both must be
  // skipped without losing what follows.
  std::string s = "<a filepos=0000000012>x</a>filepos=7 filepos= filepos=99999999999999999999999 <a filepos=";
  // The 5000 leading zeros add nothing to the value 42, and they make the number run across the
  // edge of a 4096-byte piece. In the doubled word the match has to start afresh at its second
  // half.
  s += std::string(5000, '0') + "42>y</a> fileposfilepos=3 filepos=00";
  const auto whole = collect_filepos_targets(s);
  // Targets come in the order of the text, not sorted.
  ASSERT_EQ(whole, (std::vector<std::uint64_t>{12, 7, 42, 3, 0}));
  // The word with its equals sign is 8 bytes long, so sizes 1 and 2 split it repeatedly, and 8 and
  // 9 shift against it.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{8}, std::size_t{9}, std::size_t{4096}}) {
    FileposTargets found;
    for (std::size_t at = 0; at < s.size(); at += piece) found.add(std::string_view(s).substr(at, piece));
    // The text ends in digits, so the last target, 0, is complete only once finish says that no
    // more will follow.
    EXPECT_EQ(found.finish(), whole) << "pieces of " << piece;
  }
}

TEST(MobiSections, RepairInSectionsEqualsRepairOfTheWhole) {
  const std::string head = "<html lang=\"en\"><head><title>Own title</title></head><body class=\"b\">";
  // One link points to an id in the next section and one to an id that exists nowhere; the two
  // cannot be told apart while only this section has been read.
  const std::string one = "<p id=\"a\">x <a href=\"#c\">ahead</a> <a href=\"#nowhere\">gone</a></p>";
  const std::string two = "<div><h1 id=\"c\">C</h1><a href=\"#a\">back</a><font>loose</font></div>";
  // The image without a source and the repeated id must be treated as in the whole repair, even
  // this late in the book.
  const std::string three = "<p><img recindex=\"1\"><img src=\"a.png\" id=\"dup\"><span id=\"dup\">d</span></body></html>";
  auto whole = repair_to_xhtml(head + one + two + three, "Book");
  ASSERT_TRUE(whole) << whole.error().message;
  std::vector<std::uint8_t> out;
  {
    SectionedRepair repair("Book", out);
    ASSERT_TRUE(repair.add(head + one));
    // A later section has no body tag of its own, so one is put in front; it must not appear again
    // in the joined output.
    ASSERT_TRUE(repair.add("<body>" + two));
    ASSERT_TRUE(repair.add("<body>" + three));
    // The output is compared only after finish, when all ids are known and the document is closed.
    repair.finish();
  }
  EXPECT_EQ(sections_text(out), *whole);
  EXPECT_NE(whole->find("<a href=\"#c\">ahead</a>"), std::string::npos) << "a link to a later section is kept";
  EXPECT_NE(whole->find("<a>gone</a>"), std::string::npos) << *whole;

  std::vector<std::uint8_t> deep;
  SectionedRepair refused("Book", deep);
  std::string nested;
  // The depth limit holds for a single section too, with the same message as the whole repair.
  for (int i = 0; i < 1100; ++i) nested += "<div>";
  EXPECT_EQ(refused.add("<body>" + nested).error().message, "Chapter markup is nested too deeply");
}

// A book of many chapters, long enough to be cut into several sections,
// with links both ways, images and a character of the book's encoding.
std::string long_book(bool whole_document, bool utf8) {
  std::string body;
  std::vector<std::size_t> chapter_at;
  for (int c = 0; c < 60; ++c) {
    body += "<mbp:pagebreak/>";
    // Taken after the page break, so a link leads to the heading itself. The offset counts from
    // the start of the body; the prefix is added when the links are patched.
    chapter_at.push_back(body.size());
    body += "<h2>Chapter " + std::to_string(c) + "</h2><p>";
    body += utf8 ? "Caf\xC3\xA9 " : "Caf\xE9 ";
    // Ten placeholder characters have the width of the final number, so patching shifts none of
    // the recorded offsets. The first chapter has no predecessor and gets no such link.
    if (c > 0) body += "<a filepos=" + std::string(10, '#') + ">back</a> ";  // patched below
    if (c % 7 == 0) body += "<img recindex=\"00001\"><img recindex=\"00002\">";
    for (int p = 0; p < 80; ++p) body += "<p>Line " + std::to_string(p) + " of words that fill the page.</p>";
    body += "<div>end of chapter <a filepos=" + std::string(10, '#') + ">next</a></div>";
  }
  std::string prefix = whole_document ? "<html><head><title>Inner</title></head><body>" : "";
  std::string s = prefix + body + (whole_document ? "</body></html>" : "");
  // Each "back" link names the chapter before, each "next" the chapter after.
  int back = 0, next = 1;
  // Each round overwrites the placeholder it found, so searching from the start again reaches the
  // next one and the loop ends when none is left.
  for (std::size_t at = s.find(std::string(10, '#')); at != std::string::npos; at = s.find(std::string(10, '#'))) {
    // Skips the ten placeholders and the closing bracket to read the link's text.
    bool is_back = s.compare(at + 11, 4, "back") == 0;
    // Only the counter of the link's own kind advances. Back links begin at chapter 0 and next
    // links at 1; the last next link would ask for 60 and is held at 59, its own chapter.
    std::size_t target = prefix.size() + chapter_at[std::min<std::size_t>(is_back ? back++ : next++, 59)];
    char digits[11];
    // In the whole document the prefix is 45 bytes and the first page break 16, so chapter 0
    // becomes 0000000061; the buffer has one byte more for the terminator.
    std::snprintf(digits, sizeof digits, "%010zu", target);
    s.replace(at, 10, digits);
  }
  return s;
}

// The document as the text repaired in one piece.
std::string repaired_whole(const std::string& raw, bool whole_document, bool utf8, std::string_view title) {
  std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
  // Anchors go in before decoding because the offsets count raw bytes: in windows-1252 the
  // accented letter is one byte, but two once it is UTF-8.
  auto anchored = insert_filepos_anchors(bytes, collect_filepos_targets(raw));
  std::string doc = utf8 ? pellix::util::decode_utf8_lossy(anchored) : pellix::util::decode_windows_1252(anchored);
  // A text without its own html element gets the frame here, with the title escaped because it is
  // pasted into markup.
  if (!whole_document)
    doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
          "<head>\n<title>" + pellix::import::mobi::escape_title(title) +
          "</title>\n<meta charset=\"utf-8\"/>\n</head>\n<body>\n" + doc + "\n</body>\n</html>";
  // Image keys in the text count from 1, the file names from 0.
  auto path = [](std::string_view key) -> std::optional<std::string> {
    if (key == "00001") return "images/image_0000.jpg";
    if (key == "00002") return "images/image_0001.png";
    return std::nullopt;
  };
  // References are rewritten before the repair, which would otherwise leave out the images, as
  // they have no source yet.
  auto out = repair_to_xhtml(pellix::import::mobi::rewrite_references(doc, path), title);
  // A failure returns its message as the text, so the later comparison shows it.
  return out ? *out : out.error().message;
}

// The content of a written document's body.
std::string body_of(std::string_view doc) {
  // The search leaves the tag open because it may carry attributes; the content starts after its
  // closing bracket.
  auto open = doc.find("<body");
  if (open == std::string_view::npos) return {};
  open = doc.find('>', open) + 1;
  return std::string(doc.substr(open, doc.rfind("</body>") - open));
}

TEST(MobiSections, ImporterFilesTogetherEqualTheWholeRepair) {
  // These are just the first 16 bytes of each format, enough for the importer to give the files
  // their .jpg and .png names.
  const k::Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
  const k::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // A link into another file names it; the whole document names only ids.
  const std::regex other_file("href=\"content(_[0-9]{4})?\\.html#");
  for (bool whole_document : {true, false}) {
    for (bool utf8 : {true, false}) {
      const std::string what = std::string(whole_document ? "whole document" : "body text") + (utf8 ? ", utf-8" : ", windows-1252");
      k::MobiBookSpec spec;
      spec.text = long_book(whole_document, utf8);
      ASSERT_GT(spec.text.size(), 200'000u) << "several sections";
      // These are the code page numbers for UTF-8 and windows-1252.
      spec.header.encoding = utf8 ? 65001 : 1252;
      // The ampersand makes the comparison of heads also cover the escaping of the title.
      spec.header.full_name = "Tom & Jerry";
      spec.images = {jpeg, png};
      auto imp = pellix::import::mobi::parse(pellix::io::ByteSource::from_bytes(k::build_mobi_book(spec)));
      ASSERT_TRUE(imp) << imp.error().message;
      auto& book = **imp;
      // Chapters of a few KB between page breaks: split at most of them.
      ASSERT_GE(book.spine().size(), 20u) << what;
      const std::string whole = repaired_whole(spec.text, whole_document, utf8, "Tom & Jerry");
      const std::string head = whole.substr(0, whole.find("<body"));
      std::string joined;
      std::size_t cross_links = 0;
      for (const auto& item : book.spine()) {
        auto raw = book.load_raw(item.id);
        ASSERT_TRUE(raw) << what << " " << item.id << ": " << raw.error().message;
        EXPECT_TRUE(is_well_formed_xml(*raw)) << what << " " << item.id;
        const std::string doc = sections_text(*raw);
        // Each file must repeat the full head of the reference, not just the first one.
        EXPECT_EQ(doc.substr(0, doc.find("<body")), head) << what << " " << item.id;
        EXPECT_EQ(*book.source_id(item.id), pellix::import::mobi::file_name(item.id));
        const std::string body = body_of(doc);
        // Links into other files are counted before the next step turns them into bare ids;
        // without the count, a book whose links never left their file would pass unnoticed.
        cross_links += std::distance(std::sregex_iterator(body.begin(), body.end(), other_file), std::sregex_iterator());
        joined += std::regex_replace(body, other_file, "href=\"#");
      }
      EXPECT_GT(cross_links, 20u) << what;
      // Equal joined bodies mean that no byte was lost, doubled or moved at a cut.
      EXPECT_EQ(first_difference(joined, body_of(whole)), "") << what;
      EXPECT_NE(joined.find("<img src=\"images/image_0001.png\""), std::string::npos);
      auto first = book.load_raw(0);
      auto again = book.load_raw(0);
      ASSERT_TRUE(first && again);
      EXPECT_EQ(*again, *first) << "built again, the same file";
      // Ids start at 0, so the number of files is the first id that does not exist.
      auto past = book.load_raw(static_cast<pellix::ChapterId>(book.spine().size()));
      ASSERT_FALSE(past);
      EXPECT_EQ(past.error().message, "Chapter " + std::to_string(book.spine().size()) + " not found");
    }
  }
}

TEST(MobiSections, LongTextWithoutBreaksIsSplitBySize) {
  k::MobiBookSpec spec;
  // The paragraphs come to about 613,000 bytes without a single page break, so size alone must
  // cause the cuts.
  for (int p = 0; p < 12000; ++p) spec.text += "<p>Paragraph " + std::to_string(p) + " of a chapter that never ends.</p>";
  ASSERT_GT(spec.text.size(), 450'000u);
  auto imp = pellix::import::mobi::parse(pellix::io::ByteSource::from_bytes(k::build_mobi_book(spec)));
  ASSERT_TRUE(imp) << imp.error().message;
  auto& book = **imp;
  // With at most 262,144 bytes a file, that much text cannot fit in two.
  ASSERT_GE(book.spine().size(), 3u);
  std::string joined;
  for (const auto& item : book.spine()) {
    auto raw = book.load_raw(item.id);
    ASSERT_TRUE(raw) << raw.error().message;
    EXPECT_LE(raw->size(), 256u * 1024) << item.id;
    joined += body_of(sections_text(*raw));
  }
  // The first, a middle and the last paragraph stand for the whole; the word after the number
  // keeps 0 from matching a longer number.
  for (int p : {0, 5999, 11999})
    EXPECT_NE(joined.find("<p>Paragraph " + std::to_string(p) + " of"), std::string::npos) << p;
}

}  // namespace
