// EPUB books read, compiled into the document model and written back as
// EPUB on both paths: every chapter's text survives, and the written book
// reads back the same way. (The written books are validated by the EPUB
// checker in epubcheck_test.cpp.)
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "book_chapters.hpp"
#include "pellix/book.hpp"
#include "export/epub.hpp"
#include "pellix/compiler/book_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pellix;
namespace fs = std::filesystem;

// The chapter text with every run of white space made one space. The writer
// may lay out block boundaries with line breaks of its own, so texts are
// compared without white space (squeezed) and phrases checked in this form.
std::string plain_text(const ir::Chapter& c) {
  std::string raw, out;
  c.append_text(0, raw);
  // Starting as if a space had just been written drops white space at the beginning of the text.
  bool space = true;
  for (char ch : raw) {
    // Just these four ASCII characters count as white space. A no-break space is made of other
    // bytes in UTF-8 and stays in the text.
    bool ws = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r';
    if (ws) {
      if (!space) out += ' ';
      space = true;
    } else {
      out += ch;
      space = false;
    }
  }
  // Runs have already been reduced to one space, so at most one can be left at the end. For
  // example, " a\n\n b " becomes "a b".
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Works on its own copy, so callers keep the spaced texts for their phrase checks. Removing the
// plain space is enough because plain_text has already turned the other white space into it.
std::vector<std::string> squeezed(std::vector<std::string> texts) {
  for (auto& t : texts) std::erase(t, ' ');
  return texts;
}

std::vector<std::string> chapter_texts(Book& book) {
  std::vector<std::string> out;
  for (const auto& item : book.spine()) {
    auto ch = pellix::load_chapter(book, item.id);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // chapter that loaded.
    EXPECT_TRUE(ch) << "chapter " << item.id << ": " << ch.error().message;
    // A chapter that fails still adds an empty string, which keeps the positions in the result in
    // step with the spine.
    out.push_back(ch ? plain_text(**ch) : std::string());
  }
  return out;
}

// The stream is local, so it is flushed and closed when the function returns. Callers can open the
// returned path at once and find the complete book.
fs::path write_copy(Book& book, const fs::path& path, bool normalise) {
  std::ofstream out(path, std::ios::binary);
  auto done = export_::epub::export_epub({.deflate_level = {}, .normalize = normalise}, book, out);
  EXPECT_TRUE(done) << path << ": " << done.error().message;
  return path;
}

TEST(PellixRoundTrip, FixtureBooksKeepTheirTextOnBothPaths) {
  testing_support::TempDir dir;
  for (bool epub3 : {false, true}) {
    pellix_test::BookShape shape{.chapters = 3, .paragraphs = 2, .epub3 = epub3};
    auto source = dir.path() / (epub3 ? "three.epub" : "two.epub");
    // The unnamed stream is destroyed at the end of this statement, so the file is closed and
    // complete before Book::open reads it.
    std::ofstream(source, std::ios::binary) << pellix_test::fixture_epub(shape).build();
    auto book = Book::open(source);
    ASSERT_TRUE(book) << book.error().message;
    // Taken once from the source book and used as the yardstick for both ways of writing.
    auto before = chapter_texts(*book);
    ASSERT_EQ(before.size(), 3u);
    // The phrase depends on the index, so a chapter in the wrong place is noticed as well as one
    // with missing text.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(before[i].find(pellix_test::fixture_phrase(i)), std::string::npos) << before[i];
      EXPECT_NE(before[i].find("caf\xC3\xA9, na\xC3\xAFve, \xE2\x80\x9Cquoted\xE2\x80\x9D"), std::string::npos);
      EXPECT_NE(before[i].find("A quoted passage."), std::string::npos);
    }
    for (bool normalise : {false, true}) {
      std::string label = std::string(epub3 ? "EPUB 3" : "EPUB 2") + (normalise ? ", normalised" : ", copied");
      // The two flags print as 0 or 1, giving names from out-00 to out-11, so no pass overwrites
      // the book of another.
      auto written = write_copy(*book, dir.path() / ("out-" + std::to_string(epub3) + std::to_string(normalise) + ".epub"),
                                normalise);
      auto again = Book::open(written);
      ASSERT_TRUE(again) << label << ": " << again.error().message;
      auto after = chapter_texts(*again);
      // Whole lists are compared, so a lost, added or reordered chapter fails here just as changed
      // text does.
      EXPECT_EQ(squeezed(after), squeezed(before)) << label;
      // Comparing without white space cannot see a space lost between inline elements, so this
      // phrase, which runs across styled words, is checked with its spaces. The second bound is
      // needed because the check above does not stop the test when chapters are missing.
      for (int i = 0; i < 3 && i < static_cast<int>(after.size()); ++i)
        EXPECT_NE(after[i].find(pellix_test::fixture_phrase(i) + ", with bold, italic and small capitals"), std::string::npos)
            << label << ": " << after[i];
    }
  }
}

TEST(PellixRoundTrip, ForeignBooksKeepTheirText) {
  // The shell returns a non-zero status when it cannot find the command, and the test is then
  // skipped rather than failed.
  if (std::system("command -v pandoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "pandoc is not installed";
  testing_support::TempDir dir;
  auto md = dir.path() / "book.md";
  std::ofstream(md) << "# One\n\nHello *world* & friends, caf\xC3\xA9.\n\n- a list\n- of items\n\n"
                       "# Two\n\nSecond **chapter** with a [link](#one).\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  for (const char* format : {"epub2", "epub3"}) {
    auto source = dir.path() / (std::string(format) + ".epub");
    // The single quotes keep a path with spaces together as one argument.
    std::string make = "pandoc '" + md.string() + "' -t " + format + " --metadata title=Made -o '" + source.string() + "'";
    // Fatal, because without a converted book there is nothing to open.
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    auto book = Book::open(source);
    ASSERT_TRUE(book) << format << ": " << book.error().message;
    auto before = chapter_texts(*book);
    // How many spine items the book gets is up to pandoc, so the chapters are joined and the
    // phrases looked for anywhere in the book. The line break between them stops a phrase from
    // matching across two chapters.
    std::string all;
    for (const auto& t : before) all += t + "\n";
    EXPECT_NE(all.find("Hello world & friends, caf\xC3\xA9."), std::string::npos) << all;
    EXPECT_NE(all.find("Second chapter with a link."), std::string::npos) << all;
    // Foreign books go through the normalising path alone, where the chapters are written anew.
    auto written = write_copy(*book, dir.path() / (std::string(format) + "-normalised.epub"), true);
    auto again = Book::open(written);
    ASSERT_TRUE(again) << format << ": " << again.error().message;
    auto after = chapter_texts(*again);
    // The first reading is compared with the second, so the expected text comes from the book
    // itself and not from the Markdown.
    EXPECT_EQ(squeezed(after), squeezed(before)) << format;
    std::string all_after;
    for (const auto& t : after) all_after += t + "\n";
    EXPECT_NE(all_after.find("Hello world & friends, caf\xC3\xA9."), std::string::npos) << all_after;
  }
}

}  // namespace
