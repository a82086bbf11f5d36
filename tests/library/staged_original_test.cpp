#include <gtest/gtest.h>

#include <fstream>

#include "library/files.hpp"
#include "library/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lc = library::commands;
using library::models::BookFormat;

std::string content_of_size(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

// The id from the copy made while digesting equals the plain digest, and the
// placed copy holds the same bytes, for sizes around the read block (the
// file's size between 64 KiB and 1 MiB).
TEST(StagedOriginal, SameIdAsTheDigestAndSameBytesAsTheSource) {
  testing_support::TempDir dir;
  const auto library = dir / "library";
  const auto books = library / "books";
  ASSERT_TRUE(lc::ensure_dir(books));
  for (size_t size : {size_t{0}, size_t{1}, size_t{32768}, size_t{(1 << 16) - 1}, size_t{1 << 16},
                      size_t{(1 << 16) + 1}, size_t{200000}, size_t{(1 << 20) - 1}, size_t{1 << 20},
                      size_t{(1 << 20) + 1}, size_t{3 * (1 << 20) + 12345}}) {
    SCOPED_TRACE(size);
    const auto source = dir / ("source-" + std::to_string(size) + ".pdf");
    const std::string bytes = content_of_size(size);
    std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    auto digest = lc::file_md5_hex(source);
    ASSERT_TRUE(digest);
    auto staged = lc::StagedOriginal::copy_and_digest(books, source);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->id(), *digest);
    auto placed = staged->place(library, books, BookFormat::Pdf);
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->first, "books/" + *digest + "/original.pdf");
    EXPECT_EQ(placed->second, static_cast<int64_t>(size));
    EXPECT_EQ(testlib::slurp(library / placed->first), bytes);
  }
  // Nothing staged is left behind.
  for (const auto& e : std::filesystem::directory_iterator(books)) EXPECT_TRUE(e.is_directory()) << e.path();
}

TEST(StagedOriginal, UnplacedCopyIsRemovedAndWriteErrorsKeepTheDigest) {
  testing_support::TempDir dir;
  const auto books = dir / "books";
  ASSERT_TRUE(lc::ensure_dir(books));
  const auto source = dir / "a.epub";
  std::ofstream(source) << "some content";
  {
    auto staged = lc::StagedOriginal::copy_and_digest(books, source);
    ASSERT_TRUE(staged);
    EXPECT_FALSE(std::filesystem::is_empty(books));
  }
  EXPECT_TRUE(std::filesystem::is_empty(books));

  // No books folder to write into: the digest is still whole, the copy's
  // error comes from placing it.
  auto staged = lc::StagedOriginal::copy_and_digest(dir / "missing", source);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->id(), *lc::file_md5_hex(source));
  auto placed = staged->place(dir.path(), dir / "missing", BookFormat::Epub);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "No such file or directory");

  auto gone = lc::StagedOriginal::copy_and_digest(books, dir / "gone.epub");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory");
}

}  // namespace
