// Kindle books in the library: conversion to EPUB at import, the cover taken
// from the Kindle file, and the failure reasons of books that do not convert.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/files.hpp"
#include "library/kindle.hpp"
#include "library/support.hpp"
#include "support/temp_dir.hpp"
#include "pellix/kindle/builders.hpp"

using testlib::Json;
namespace fs = std::filesystem;
namespace k = pellix_test::kindle;

namespace {

fs::path kindle_fixture(const char* name) { return fs::path(ZINTH_SOURCE_DIR) / "tests/fixtures/kindle" / name; }

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next call reads them. An existing file is replaced, which lets the cover test rebuild its book
// at one path.
void write_file(const fs::path& p, const k::Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

k::Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An image record of `size` bytes with the given signature.
k::Bytes image(const char* sig, std::size_t n, std::size_t size) {
  // `size` must be at least `n`, or the copy below would run past the buffer. The 0x11 filler only
  // sets the length; the signature is what marks the image as JPEG or PNG.
  k::Bytes b(size, 0x11);
  std::copy(sig, sig + n, b.begin());
  return b;
}

}  // namespace

TEST(KindleLibrary, ImportConvertsToEpubWithCovers) {
  testlib::DataDir d;
  auto dir = d.root() / "in";
  fs::create_directories(dir);
  for (const char* name : {"book.mobi", "book.azw3", "book-both.mobi"}) fs::copy_file(kindle_fixture(name), dir / name);
  // A protected book: record 0's encryption field set.
  k::Bytes locked = read_file(kindle_fixture("book.mobi"));
  // The record list of the Palm database starts at byte 78, and its first four bytes are record
  // 0's offset, high byte first. Bytes 00 00 01 20 would give 288, so the encryption field would
  // be written at 300.
  std::uint32_t rec0 = (locked[78] << 24) | (locked[79] << 16) | (locked[80] << 8) | locked[81];
  k::put_be16(locked, rec0 + 12, 2);
  write_file(dir / "locked.mobi", locked);
  k::Bytes junk = k::bytes_of("not a kindle book at all, but longer than the header needs to be.........");
  write_file(dir / "junk.azw3", junk);

  // The two bad files come last in this order, and the failures below are checked by position:
  // locked first, then junk.
  Json r = d.call("library_import_books", {{"paths", {(dir / "book.mobi").string(), (dir / "book.azw3").string(),
                                                      (dir / "book-both.mobi").string(), (dir / "locked.mobi").string(),
                                                      (dir / "junk.azw3").string()}}});
  ASSERT_EQ(r["accepted"].size(), 3u) << r.dump();
  for (const auto& a : r["accepted"]) {
    const Json& book = a["book"];
    const std::string id = book["id"];
    EXPECT_EQ(book["format"], "epub");
    EXPECT_EQ(book["relPath"], "books/" + id + "/original.epub");
    EXPECT_EQ(book["title"], "The Lighthouse Keeper\xE2\x80\x99s Ledger") << book.dump();
    EXPECT_EQ(book["author"], "Mara Quillfeather") << book.dump();
    // Asserted rather than expected, because reading a null as a string on the next line would
    // throw.
    ASSERT_TRUE(book["coverUrl"].is_string()) << book.dump();
    EXPECT_GT(fs::file_size(book["coverUrl"].get<std::string>()), 0u);
    // The recorded size is that of the stored EPUB, not of the Kindle file it came from.
    EXPECT_EQ(book["size"], fs::file_size(d.state().library_dir / book["relPath"].get<std::string>()));
  }
  const Json& failed = r["failed"];
  ASSERT_EQ(failed.size(), 2u) << failed.dump();
  // A book that fails has no metadata title here; it is reported under its file name without the
  // extension.
  EXPECT_EQ(failed[0]["title"], "locked");
  EXPECT_EQ(failed[0]["reason"], "drm");
  EXPECT_EQ(failed[0]["message"], "Encrypted files are not supported");
  EXPECT_EQ(failed[1]["reason"], "convert");
  EXPECT_FALSE(fs::exists(d.state().books_dir / failed[0]["id"].get<std::string>() / "original.epub"));
  EXPECT_EQ(d.call("library_list_books").size(), 3u);
}

TEST(KindleLibrary, CoverIsTheLargestOfTheLowestNumberedImages) {
  testing_support::TempDir dir;
  k::MobiBookSpec spec;
  spec.text = "<html><body><p>x</p></body></html>";
  // Images 1 and 2 tie at 80000 bytes and image 0 is smaller, so the lower number of the tied pair
  // wins: the PNG.
  spec.images = {image("\xFF\xD8\xFF", 3, 20000), image("\x89PNG", 4, 80000), image("\xFF\xD8\xFF", 3, 80000)};
  auto path = dir.path() / "plain.mobi";
  write_file(path, k::build_mobi_book(spec));
  auto cover = library::extract_cover(path);
  ASSERT_TRUE(cover) << cover.error();
  // The outer result says whether the book could be read, the inner optional whether it has a
  // cover.
  ASSERT_TRUE(*cover);
  EXPECT_EQ((*cover)->extension, "png");
  EXPECT_EQ((*cover)->bytes.size(), 80000u);

  // The metadata's cover wins even when smaller.
  spec.header.exth = std::vector<k::ExthRecord>{k::exth_u32(201, 0)};
  write_file(path, k::build_mobi_book(spec));
  cover = library::extract_cover(path);
  ASSERT_TRUE(cover && *cover);
  // EXTH record 201 holds the cover's image number; 0 picks the first image, the 20000-byte JPEG.
  EXPECT_EQ((*cover)->extension, "jpg");
  EXPECT_EQ((*cover)->bytes.size(), 20000u);

  // No images: no cover; an unreadable book: an error.
  spec.images.clear();
  spec.header.exth.reset();
  write_file(path, k::build_mobi_book(spec));
  cover = library::extract_cover(path);
  ASSERT_TRUE(cover);
  EXPECT_FALSE(*cover);
  write_file(path, k::Bytes(10, 0));
  EXPECT_FALSE(library::extract_cover(path));
}

TEST(KindleLibrary, ConversionErrors) {
  testing_support::TempDir dir;
  auto r = library::convert_to_epub(kindle_fixture("book.azw3"), dir.path() / "missing" / "out.epub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  // A missing target folder is an error, and conversion does not create it. The same input then
  // succeeds in a folder that exists.
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  ASSERT_TRUE(library::convert_to_epub(kindle_fixture("book.azw3"), dir.path() / "out.epub"));
  EXPECT_GT(fs::file_size(dir.path() / "out.epub"), 1000u);

  // The match is on a substring and ignores case: "hydrmatic" holds "drm" and so counts. Texts
  // that match nothing, the empty one included, fall back to "convert".
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {{"Encrypted files are not supported", "drm"}, {"has DRM", "drm"}, {"hydrmatic", "drm"},
               {"Unknown ENCRYPTION scheme", "drm"}, {"Unsupported format", "unsupported"},
               {"File too short for PDB header", "convert"}, {"", "convert"}};
  for (const auto& c : cases) EXPECT_EQ(library::commands::classify_convert_error(c.text), c.reason) << c.text;
}
