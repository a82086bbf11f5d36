// Books from a hostile-input probe through both paths of the writer: a spine
// that repeats one chapter thousands of times, chapters that are not
// well-formed XHTML, and the command-line converter's output on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pellix/book.hpp"
#include "export/chapter_repair.hpp"
#include "export/epub.hpp"
#include "mobi/xhtml_repair.hpp"
#include "pellix/hostile_books.hpp"
#include "pellix/sample_books.hpp"
#include "pellix/zip_reader.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pellix_test;
using pellix::export_::epub::ExportOptions;
namespace fs = std::filesystem;

std::size_t count(const std::string& hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

pellix::Book open_built(const testing_support::TempDir& dir, const ZipBuilder& z, const std::string& name) {
  auto path = dir.path() / name;
  std::ofstream(path, std::ios::binary) << z.build();
  auto book = pellix::Book::open(path);
  if (!book) throw std::runtime_error(name + ": " + book.error().message);
  return std::move(*book);
}

std::vector<ZipEntry> exported(pellix::Book& book, bool normalise) {
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = normalise}, book, out);
  EXPECT_TRUE(r) << r.error().message;
  return r ? read_zip(out.str()) : std::vector<ZipEntry>{};
}

// A chapter the spine repeats is written once and listed once (a package may
// not list one item twice); the book keeps every other chapter.
TEST(PellixHostileExport, ARepeatedChapterIsWrittenOnce) {
  testing_support::TempDir dir;
  for (bool normalise : {false, true}) {
    pellix::Book book = open_built(dir, repeated_spine_epub(400), "repeated.epub");
    ASSERT_EQ(book.spine().size(), 401u);
    auto es = exported(book, normalise);
    const std::string& opf = find_entry(es, "OEBPS/content.opf")->data;
    EXPECT_EQ(count(opf, "<itemref"), 2u) << normalise;
    std::size_t chapters = 0;
    for (const auto& e : es)
      if (e.name.find("ch1") != std::string::npos || e.name.find("chapter_") != std::string::npos) ++chapters;
    EXPECT_EQ(chapters, normalise ? 2u : 1u) << normalise;
  }
  // A spine longer than any book's is refused, before anything is read.
  auto imp = std::make_unique<MemoryImporter>();
  imp->add_chapter("a.xhtml", paragraph_chapter("a"), xhtml_source("a", "<p>a</p>"));
  imp->spine_items.resize(pellix::export_::epub::kMaxSpineLength + 1, imp->spine_items[0]);
  pellix::Book huge(std::move(imp));
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({}, huge, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Spine too long: 100001 entries (at most 100000)");
}

// Pass-through copies a chapter only when it is well-formed XML in UTF-8;
// any other is repaired into XHTML with its text, or the export fails.
TEST(PellixHostileExport, PassThroughRepairsChaptersThatAreNotWellFormed) {
  testing_support::TempDir dir;
  pellix::Book book = open_built(dir, malformed_chapters_epub(), "malformed.epub");
  auto es = exported(book, false);
  // Chapters keep their source paths, under the written package's folder.
  const char* texts[][2] = {{"OEBPS/OEBPS/Text/ch1.xhtml", "First chapter."},  // the NUL dropped
                            {"OEBPS/OEBPS/Text/ch2.xhtml", "\xE2\x80\x9CSecond chapter.\xE2\x80\x9D"},
                            {"OEBPS/OEBPS/Text/ch3.xhtml", "and \xC3\x83 not UTF-8"}};  // read as windows-1252
  for (const auto& [name, text] : texts) {
    const ZipEntry* e = find_entry(es, name);
    ASSERT_TRUE(e) << name;
    std::vector<std::uint8_t> bytes(e->data.begin(), e->data.end());
    EXPECT_TRUE(pellix::export_::epub::copyable_chapter(bytes)) << name << "\n" << e->data;
    EXPECT_NE(e->data.find(text), std::string::npos) << name << "\n" << e->data;
  }
  // The link to the next chapter survives the repair; a good chapter is copied byte for byte.
  EXPECT_NE(find_entry(es, "OEBPS/OEBPS/Text/ch1.xhtml")->data.find("href=\"ch2.xhtml\""), std::string::npos);
  pellix::Book good = open_built(dir, sample_epub(), "good.epub");
  auto copied = exported(good, false);
  EXPECT_EQ(find_entry(copied, "OEBPS/OEBPS/Text/ch2.xhtml")->data, sample_epub().items.back().data);

  // Markup nested past what the repair takes: the export names the chapter.
  auto deep = std::make_unique<MemoryImporter>();
  std::string markup = "<html><body>";
  for (std::size_t i = 0; i <= pellix::mobi::kMaxRepairDepth; ++i) markup += "<div>";
  deep->add_chapter("deep.xhtml", paragraph_chapter("x"), markup);
  pellix::Book refused(std::move(deep));
  std::ostringstream out;
  auto r = pellix::export_::epub::export_epub({}, refused, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Chapter deep.xhtml is not well-formed XHTML and could not be repaired: Chapter markup is nested too deeply");
}

TEST(PellixConvertTool, AFailedRunLeavesTheTargetAsItWas) {
  const fs::path tool = fs::path(ZINTH_BIN_DIR) / "pellix_convert";
  if (!fs::exists(tool)) GTEST_SKIP() << "pellix_convert is not built";
  testing_support::TempDir dir;
  auto z = sample_epub();
  std::erase_if(z.items, [](const ZipItem& it) { return it.name == "OEBPS/Text/ch2.xhtml"; });
  std::ofstream(dir.path() / "broken.epub", std::ios::binary) << z.build();
  std::ofstream(dir.path() / "good.epub", std::ios::binary) << sample_epub().build();
  const fs::path target = dir.path() / "out.epub";
  std::ofstream(target) << "earlier";
  auto run = [&](const char* in) {
    std::string cmd = tool.string() + " '" + (dir.path() / in).string() + "' '" + target.string() + "' 2>/dev/null";
    return std::system(cmd.c_str());
  };
  EXPECT_NE(run("broken.epub"), 0);
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier");
  EXPECT_EQ(run("good.epub"), 0);
  std::ifstream written(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}).substr(0, 2), "PK");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3u);  // no temporary file stays
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
