#include <gtest/gtest.h>

#include "library/epub.hpp"
#include "library/fixtures.hpp"

using library::epub::read_cover;
using library::epub::read_metadata;

TEST(EpubMetadata, FieldsFromThePackage) {
  struct Case {
    const char* file;
    std::optional<std::string> title, author, language, identifier, publisher;
  };
  const Case cases[] = {
      {"basic.epub", "Basic & Book", "First Author", "en", "urn:x:1", "Pub"},
      {"rootfile2.epub", "Second Rootfile", {}, {}, {}, {}},
      // nested element, CDATA, upper case and other prefixes are passed over
      {"titles.epub", "Real Title", {}, {}, {}, {}},
      {"norootfile.epub", {}, {}, {}, {}, {}},
      // entities are neither loaded nor expanded
      {"xxe.epub", {}, {}, {}, {}, "Safe"},
      {"coverbomb.epub", "Cover Bomb", {}, {}, {}, {}},
      // a billion laughs: the parser refuses to expand, nothing is taken
      {"laughs.epub", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto md = read_metadata(testlib::fixture(c.file));
    ASSERT_TRUE(md.has_value()) << c.file << ": " << md.error();
    EXPECT_EQ(md->title, c.title) << c.file;
    EXPECT_EQ(md->author, c.author) << c.file;
    EXPECT_EQ(md->language, c.language) << c.file;
    EXPECT_EQ(md->identifier, c.identifier) << c.file;
    EXPECT_EQ(md->publisher, c.publisher) << c.file;
  }
  library::epub::EpubMetadata only_title{"T", {}, {}, {}, {}};
  EXPECT_EQ(only_title.to_json(), R"({"title":"T","author":null,"language":null,"identifier":null,"publisher":null})");
}

TEST(EpubMetadata, UnreadableArchivesAreErrors) {
  for (const char* f : {"notzip.epub", "bomb.epub", "missing.epub"}) {
    EXPECT_FALSE(read_metadata(testlib::fixture(f)).has_value()) << f;
    EXPECT_FALSE(read_cover(testlib::fixture(f)).has_value()) << f;
  }
}

TEST(EpubCover, ChoiceAndExtension) {
  struct Case {
    const char* file;
    std::optional<std::string> ext;  // none: no cover
    std::string prefix;              // start of the bytes
  };
  const Case cases[] = {
      {"basic.epub", "png", "\x89PNG"},         // meta cover, %20 in the href, package in a folder
      {"titles.epub", "png", "\x89PNG"},        // by name, upper-case .PNG
      {"propcover.epub", "webp", "RIFF"},       // last cover-image item, media type gives the extension
      {"svgcover.epub", "jpg", "<svg"},         // unknown media type falls back to jpg
      {"xxe.epub", "png", "\x89PNG"},
      {"nocover.epub", {}, ""},
      {"dotdot.epub", "jpg", "\xff\xd8\xff jpeg"},  // "../cover.jpg" from OEBPS/ is the root's cover.jpg
      {"siblingcover.epub", "png", "\x89PNG"},  // "./../images/" from OEBPS/
      {"escapecover.epub", {}, ""},             // "../../" would leave the archive
      {"norootfile.epub", {}, ""},
      {"coverbomb.epub", {}, ""},               // above the size cap
      {"laughs.epub", {}, ""},
  };
  for (const auto& c : cases) {
    auto cover = read_cover(testlib::fixture(c.file));
    ASSERT_TRUE(cover.has_value()) << c.file << ": " << cover.error();
    ASSERT_EQ(cover->has_value(), c.ext.has_value()) << c.file;
    if (!c.ext) continue;
    EXPECT_EQ((*cover)->extension, *c.ext) << c.file;
    EXPECT_TRUE((*cover)->bytes.starts_with(c.prefix)) << c.file;
  }
  using library::epub::cover_extension;
  EXPECT_EQ(cover_extension(std::nullopt, "image/jpg"), "jpg");
  EXPECT_EQ(cover_extension("jpeg", "image/png"), "jpeg");
  EXPECT_EQ(cover_extension(std::nullopt, "IMAGE/PNG"), std::nullopt);
}
