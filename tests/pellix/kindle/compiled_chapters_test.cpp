// Chapters of the converter-made Kindle books compile into the document model
// through the same pipeline as EPUB chapters, and such books can be written
// through the normalised path as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "book_chapters.hpp"
#include "pellix/book.hpp"
#include "export/epub.hpp"
#include "ir/chapter.hpp"

namespace {

std::string fixture(const std::string& name) { return std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle/" + name; }

TEST(KindleCompiledChapters, FixtureChaptersCompileWithTheirTextAndExportNormalised) {
  for (const char* name : {"book.azw3", "book.mobi", "book-both.mobi"}) {
    SCOPED_TRACE(name);
    auto book = pellix::Book::open(fixture(name));
    ASSERT_TRUE(book) << book.error().message;
    std::string all;
    for (const auto& item : book->spine()) {
      auto chapter = pellix::load_chapter(*book, item.id);
      ASSERT_TRUE(chapter) << "chapter " << item.id << ": " << chapter.error().message;
      (*chapter)->append_text(0, all);
    }
    for (const char* phrase : {"The lamp was lit at dusk.", "Wind came from the north-east."})
      EXPECT_NE(all.find(phrase), std::string::npos) << phrase;

    std::ostringstream out;
    auto done = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = true}, *book, out);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_GT(out.str().size(), 1000u);
  }
}

}  // namespace
