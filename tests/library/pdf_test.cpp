/*
 * Covers the way from a PDF to a library entry: raw text strings decoded to UTF-8, metadata
 * written to and read from JSON, the choice to redraw a stored cover, and `read_pdf`, which fills
 * the metadata and can write a cover image. A cover is drawn with PDFium if a copy can be loaded,
 * otherwise with poppler. The cover tests change an environment variable, the working folder and
 * stderr, which belong to the whole process, so they must not run at once in threads of one
 * process. The page-less zero.pdf makes drawing fail, which brings the list of places searched for
 * PDFium to stderr.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "library/commands.hpp"
#include "library/fixtures.hpp"
#include "library/pdf.hpp"
#include "library/pdf_cover.hpp"

using library::pdf::decode_text_string;
using library::pdf::PdfMetadata;
using library::pdf::read_pdf;

TEST(PdfText, DecodingTable) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  // Inputs with zero bytes are built with an explicit length, since a plain literal would end at
  // the first zero. In the emoji row D83D DE00 is a surrogate pair: 0x10000 + (0x3D << 10) + 0x200
  // = 0x1F600.
  const Case cases[] = {
      {std::string("\xFE\xFF\x00\x20", 4), ""},                 // UTF-16 space: present, empty
      {" ", std::nullopt},                                       // single-byte blank: absent
      {"", std::nullopt},
      {"\x8DHi\x8E", "\"Hi\""},                                  // both become the plain quote
      {"\x80\x93\x9F\xA0x\xE9", "\u2022\uFB01\u00A0x\u00E9"},    // 0x9F dropped, 0xA0 no-break space
      {"\x18\x1F", "\x18\x1F"},                                  // control codes kept
      {std::string("\xFE\xFF\x4E\x2D\xD8\x3D\xDE\x00\x00", 9), "\u4E2D\U0001F600"},  // odd last byte ignored
      {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6), std::nullopt},  // unpaired surrogate
      {"\xFE\xFF", "\u00FE\u00FF"},                              // too short for UTF-16
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_string(c.bytes), c.text) << c.bytes;
}

TEST(PdfMetadataJson, WriteAndRead) {
  PdfMetadata m;
  m.title = "T";
  m.page_count = 3;
  m.cover = library::pdf::PdfCoverInfo{"page0-rendered-thumbnail", 420, 544};
  // Absent fields are written as null rather than left out, and the order of the members is fixed,
  // since the texts are compared whole.
  EXPECT_EQ(m.to_json(),
            R"({"title":"T","author":null,"subject":null,"keywords":null,"creator":null,"producer":null,)"
            R"("page_count":3,"cover":{"source":"page0-rendered-thumbnail","width":420,"height":544}})");
  EXPECT_EQ(PdfMetadata{}.to_json(),
            R"({"title":null,"author":null,"subject":null,"keywords":null,"creator":null,"producer":null,)"
            R"("page_count":null,"cover":null})");
  auto back = PdfMetadata::from_json(m.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->cover->height, 544u);

  using library::commands::pdf_cover_needs_refresh;
  struct Case {
    std::optional<std::string> text;
    bool refresh;
  };
  // A cover is kept only if the stored text can be read and names one of the two page-0 thumbnail
  // sources. Arrays are read by position, with page count seventh and cover eighth. Unknown
  // members and missing cover sizes do no harm, but a negative page count makes the whole text
  // unreadable, even beside a good source.
  const Case cases[] = {
      {std::nullopt, true},
      {"not json", true},
      {R"({"title":"a","title":"b"})", true},              // repeated member: unreadable
      {R"({"cover":{"width":1}})", true},                  // cover without source
      {R"({"cover":null})", true},
      {R"({"cover":{"source":"page0-rendered-thumbnail"}})", false},
      {R"({"x":1,"cover":["page0-quicklook-thumbnail",null,null]})", false},
      {R"({"cover":{"source":"embedded"}})", true},
      {R"({"page_count":-1,"cover":{"source":"page0-rendered-thumbnail"}})", true},
      {R"([null,null,null,null,null,null,5,{"source":"page0-rendered-thumbnail","height":2}])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_cover_needs_refresh(c.text), c.refresh) << c.text.value_or("none");
}

TEST(PdfRead, InformationAndXmp) {
  struct Case {
    const char* file;
    std::optional<std::string> title, author, subject, keywords, creator, producer;
    std::optional<uint64_t> pages;
  };
  // Empty braces mean the field is absent, which is not the same as empty: utf16.pdf has an author
  // that is an empty string. In the same way zero.pdf has a page count of 0, not a missing one.
  const Case cases[] = {
      {"letter.pdf", "\"Hi\"\u2022 caf\u00E9", "Jane Roe", {}, {}, {}, "Prod (1)", 1},
      {"utf16.pdf", "\u4E2D\u6587\u4E66 \U0001F600", "", {}, {}, "Tool", {}, 1},
      {"xmp.pdf", "XMP & Title", "Xavier", {}, {}, "Writer App", {}, 1},
      {"xmpalt.pdf", {}, {}, {}, {}, {}, {}, 1},
      {"zero.pdf", "Empty Doc", {}, {}, {}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    // With no path for a cover none is drawn, so `cover` stays empty for every file.
    auto md = read_pdf(testlib::fixture(c.file), std::nullopt);
    ASSERT_TRUE(md.has_value()) << c.file << ": " << md.error();
    EXPECT_EQ(md->title, c.title) << c.file;
    EXPECT_EQ(md->author, c.author) << c.file;
    EXPECT_EQ(md->subject, c.subject) << c.file;
    EXPECT_EQ(md->keywords, c.keywords) << c.file;
    EXPECT_EQ(md->creator, c.creator) << c.file;
    EXPECT_EQ(md->producer, c.producer) << c.file;
    EXPECT_EQ(md->page_count, c.pages) << c.file;
    EXPECT_FALSE(md->cover.has_value());
  }
  EXPECT_FALSE(read_pdf(testlib::fixture("garbage.pdf"), std::nullopt).has_value());
  EXPECT_FALSE(read_pdf(testlib::fixture("missing.pdf"), std::nullopt).has_value());
  // A truncated file may be recovered or refused, but never crashes the reader.
  (void)read_pdf(testlib::fixture("truncated.pdf"), std::nullopt);
}

TEST(PdfCover, SizeRules) {
  struct Case {
    float w, h;
    int bw, bh, rot;
  };
  // Pages are scaled to fit 420 x 560 and rounded. 612 x 792 is bound by its width: 420 / 612
  // gives 543.5, so 544. 595 x 842 is bound by its height: 560 / 842 gives 395.7, so 396. A wide
  // page is fitted before it is turned: 842 x 595 becomes 420 x 297, then 297 x 420. Turning first
  // would have given 396 x 560.
  const Case cases[] = {{612, 792, 420, 544, 0}, {595, 842, 396, 560, 0}, {432, 648, 373, 560, 0},
                        {500, 500, 420, 420, 0}, {842, 595, 297, 420, 1}};
  for (const auto& c : cases) {
    auto s = library::pdf::cover_size(c.w, c.h);
    EXPECT_EQ(s.width, c.bw) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.bh) << c.w << "x" << c.h;
    EXPECT_EQ(s.rotation, c.rot) << c.w << "x" << c.h;
  }
}

namespace {

// Sets the PDFium path for one scope, or removes it when given null. The destructor clears the
// variable rather than bringing back an earlier value, so guards should not be nested.
struct EnvGuard {
  explicit EnvGuard(const char* value) {
    if (value) setenv("TOLVAN_PDFIUM_PATH", value, 1); else unsetenv("TOLVAN_PDFIUM_PATH");
  }
  ~EnvGuard() { unsetenv("TOLVAN_PDFIUM_PATH"); }
};

}  // namespace

TEST(PdfCover, RenderedWithoutPdfium) {
  EnvGuard env(nullptr);
  // A new id in the name keeps test runs from sharing a folder.
  auto dir = std::filesystem::temp_directory_path() / ("zinth-cover-" + core::new_uuid_v4());
  std::filesystem::create_directories(dir);
  struct Case {
    const char* file;
    uint32_t w, h;
  };
  for (const Case& c : {Case{"letter.pdf", 420, 544}, Case{"landscape.pdf", 297, 420}, Case{"utf16.pdf", 396, 560}}) {
    auto md = read_pdf(testlib::fixture(c.file), dir / "cover.png");
    ASSERT_TRUE(md.has_value());
    ASSERT_TRUE(md->cover.has_value()) << c.file;
    EXPECT_EQ(md->cover->source, "page0-rendered-thumbnail");
    EXPECT_EQ(md->cover->width, c.w);
    EXPECT_EQ(md->cover->height, c.h);
    // The size in the metadata must match the image on disk, which each round writes anew.
    EXPECT_EQ(testlib::png_size(testlib::slurp(dir / "cover.png")), std::make_pair(c.w, c.h)) << c.file;
  }
  testing::internal::CaptureStderr();
  // A cover that cannot be drawn does not fail the read: the page count still comes back, and the
  // reason goes to stderr.
  auto md = read_pdf(testlib::fixture("zero.pdf"), dir / "zero.png");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(md.has_value());
  EXPECT_FALSE(md->cover.has_value());
  EXPECT_EQ(md->page_count, 0u);
  // Every place PDFium was looked for, in order, before poppler's own reason.
  EXPECT_TRUE(err.starts_with("[tolvan] failed to render pdf thumbnail: Pdfium render failed: "
                              "无法加载 Pdfium 库，失败记录：目录 ./: "))
      << err;
  EXPECT_NE(err.find(" | 系统默认搜索路径: "), std::string::npos) << err;
  // All attempts are joined into a single line, however many places were searched.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  std::filesystem::remove_all(dir);
}

namespace {

struct WorkingFolder {
  // The old folder is saved in the initialiser, before the body changes it; the destructor needs
  // it to go back.
  explicit WorkingFolder(const std::filesystem::path& p) : saved(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~WorkingFolder() { std::filesystem::current_path(saved); }
  std::filesystem::path saved;
};

}  // namespace

// A copy of PDFium in the working folder is used, unless another user could
// have put it there. The stand-in draws every page as a 500-point square, so
// its covers are 420 x 420 where poppler's of the same page are 420 x 544.
TEST(PdfCover, PdfiumFromTheWorkingFolderOnlyWhenOnlyThisUserCouldPlaceIt) {
  EnvGuard env(nullptr);
  namespace fs = std::filesystem;
  struct Case {
    fs::perms mode;
    std::pair<uint32_t, uint32_t> size;
    const char* refusal;
  };
  // The two modes differ only in write permission for the group. That alone is enough for the
  // library to be refused and poppler to draw instead.
  const Case cases[] = {
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec,
       {420, 420}, nullptr},
      {fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec,
       {420, 544}, "目录 ./: writable by other users"},
  };
  for (const auto& c : cases) {
    auto dir = fs::temp_directory_path() / ("zinth-cover-" + core::new_uuid_v4());
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZINTH_PDFIUM_STUB_DIR) / "libpdfium.so", dir / "libpdfium.so");
    // Set after the copy, so the mode under test does not depend on that of the source file.
    fs::permissions(dir / "libpdfium.so", c.mode);
    {
      WorkingFolder here(dir);
      auto md = read_pdf(testlib::fixture("letter.pdf"), dir / "cover.png");
      ASSERT_TRUE(md.has_value());
      ASSERT_TRUE(md->cover.has_value());
      // The image size shows which renderer did the work.
      EXPECT_EQ(testlib::png_size(testlib::slurp(dir / "cover.png")), c.size);
      // The refusal is looked for with a document that has no page to draw, so that the failure
      // record is printed.
      if (c.refusal != nullptr) {
        testing::internal::CaptureStderr();
        (void)read_pdf(testlib::fixture("zero.pdf"), dir / "zero.png");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
      }
    }
    // By now `here` has gone out of scope and restored the working folder, so the test does not
    // delete the folder it stands in.
    fs::remove_all(dir);
  }
}

TEST(PdfCover, ConfiguredPdfiumPathMustBeAbsolute) {
  auto dir = std::filesystem::temp_directory_path() / ("zinth-cover-" + core::new_uuid_v4());
  std::filesystem::create_directories(dir);
  {
    // The path is absolute but nothing is there, so it passes the path check and fails at loading.
    // The message labels it as a file.
    EnvGuard env("/nonexistent/libpdfium.so");
    testing::internal::CaptureStderr();
    auto md = read_pdf(testlib::fixture("zero.pdf"), dir / "c.png");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("无法加载 Pdfium 库，失败记录：文件 /nonexistent/libpdfium.so: "), std::string::npos) << err;
    // A configured but broken copy still leaves poppler to draw real pages.
    md = read_pdf(testlib::fixture("letter.pdf"), dir / "c.png");
    ASSERT_TRUE(md.has_value());
    EXPECT_TRUE(md->cover.has_value());
  }
  {
    EnvGuard env("libpdfium.so");  // a bare name is never handed to the loader
    testing::internal::CaptureStderr();
    (void)read_pdf(testlib::fixture("zero.pdf"), dir / "c.png");
    std::string err = testing::internal::GetCapturedStderr();
    // The refusal gives its own reason in place of a loader error.
    EXPECT_NE(err.find("文件 libpdfium.so: not an absolute path"), std::string::npos) << err;
  }
  {
    EnvGuard env(dir.c_str());  // a folder: its libpdfium.so
    testing::internal::CaptureStderr();
    (void)read_pdf(testlib::fixture("zero.pdf"), dir / "c.png");
    std::string err = testing::internal::GetCapturedStderr();
    // A configured folder is reported with the folder label and its full path, unlike the two file
    // cases above.
    EXPECT_NE(err.find("目录 " + dir.string() + ": "), std::string::npos) << err;
  }
  std::filesystem::remove_all(dir);
}
