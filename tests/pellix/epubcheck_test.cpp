// Every kind of book the writer is given, in both paths, checked by the EPUB
// validator in one run (starting its JVM costs seconds).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "export/epub.hpp"
#include "import/azw3_importer.hpp"
#include "pellix/kfx/kfx_builder.hpp"
#include "pellix/kindle/kf8_builder.hpp"
#include "pellix/compiler/book_fixtures.hpp"
#include "pellix/hostile_books.hpp"
#include "pellix/sibling_folders_epub.hpp"
#include "pellix/sample_books.hpp"
#include "pellix/zip_builder.hpp"
#include "pellix/zip_reader.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pellix_test;
namespace fs = std::filesystem;

// A fixed install path; when nothing is there the whole test is skipped, not failed.
const char* kJar = "/usr/share/java/epubcheck.jar";

// Asks the shell whether the program is on the PATH and silences its output. The name goes into
// the command unquoted, so it must be a plain program name.
bool have(const char* command) {
  std::string probe = std::string("command -v ") + command + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Returns what the command writes to standard output and puts its exit state in status: -1 if it
// could not be started, 0 if it succeeded. Standard error is captured only if the command
// redirects it, as the caller at the end does.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called only after the loop has read to the end of the output, so the command is not cut off
  // while still writing.
  status = pclose(p);
  return out;
}

// Each block writes books into the temporary folder and adds their paths to "files"; nothing is
// validated until the end, where one command checks the whole list.
TEST(PellixEpubCheck, EveryWrittenBookValidates) {
  if (!fs::exists(kJar) || !have("java")) GTEST_SKIP() << "epubcheck or java is not installed; validation skipped";
  testing_support::TempDir dir;
  std::vector<std::string> files;
  // Takes over the importer, exports it on the chosen path and records the file. The suffix keeps
  // the two outputs of one book apart, as in "rich-copied.epub" and "rich-normalised.epub".
  auto write = [&](const std::string& name, std::unique_ptr<MemoryImporter> imp, bool normalise) {
    pellix::Book book(std::move(imp));
    auto path = (dir.path() / (name + (normalise ? "-normalised" : "-copied") + ".epub")).string();
    std::ofstream out(path, std::ios::binary);
    auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = normalise}, book, out);
    // Inside a lambda this returns from the lambda only: the failed book is not added to the list,
    // and the test goes on to the next one.
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    files.push_back(path);
  };
  for (bool normalise : {false, true}) {
    write("rich", rich_importer(), normalise);
    write("bare", bare_importer(), normalise);
    write("messy", messy_importer(), normalise);
  }
  write("deep", deep_importer(50000), true);
  // The chapters differ only in their doctype, which on the copied path decides whether an EPUB 2
  // or an EPUB 3 package is expected.
  for (bool xhtml11 : {false, true}) {
    // Landmarks: the navigation document's list, or an EPUB 2 package's guide.
    auto imp = std::make_unique<MemoryImporter>();
    imp->meta.title = "Marked";
    const std::string chapter =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
        (xhtml11 ? "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                 : "<!DOCTYPE html>\n") +
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p id=\"p\">x</p></body></html>\n";
    imp->add_chapter("text/c0.xhtml", {}, chapter);
    imp->add_chapter("text/c1.xhtml", {}, chapter);
    // The list holds the awkward cases: empty titles, two kinds sharing one target, a target with
    // a fragment, and "Gone", whose chapter is not in the book. The output must validate in spite
    // of them.
    imp->landmark_list = {{pellix::LandmarkKind::Cover, "Cover", "text/c0.xhtml"},
                          {pellix::LandmarkKind::StartReading, "", "text/c1.xhtml#p"},
                          {pellix::LandmarkKind::BodyMatter, "", "text/c1.xhtml#p"},
                          {pellix::LandmarkKind::Notes, "Notes", "text/c1.xhtml"},
                          {pellix::LandmarkKind::BackMatter, "Gone", "text/missing.xhtml"}};
    write(xhtml11 ? "landmarks-epub2" : "landmarks-epub3", std::move(imp), false);
  }
  {
    // An EPUB read back and copied through the pass-through path.
    auto source = dir.path() / "source.epub";
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // opened below.
    std::ofstream(source, std::ios::binary) << sample_epub().build();
    auto book = pellix::Book::open(source);
    ASSERT_TRUE(book) << book.error().message;
    auto path = (dir.path() / "from-epub-copied.epub").string();
    std::ofstream out(path, std::ios::binary);
    auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = false}, *book, out);
    ASSERT_TRUE(r) << r.error().message;
    // Closed by hand because the file is read back in this same scope; without it the last bytes
    // could still be in the buffer.
    out.close();
    std::ifstream in(path, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), {});
    std::string chapters;
    // Matches the end of the name, so the check does not depend on the folder the writer chooses.
    for (const auto& e : read_zip(written)) {
        if (e.name.ends_with("ch1.xhtml") || e.name.ends_with("ch2.xhtml")) chapters += e.data;
    }
    // The validator judges structure and would accept a chapter that had lost its words, so the
    // text is looked for separately.
    EXPECT_NE(chapters.find("First chapter."), std::string::npos);
    EXPECT_NE(chapters.find("Second chapter."), std::string::npos);
    files.push_back(path);
  }
  if (have("pandoc")) {
    // Books made by another writer, copied the same way (the EPUB 2 one keeps
    // its XHTML 1.1 chapters, so it is written as an EPUB 2 package).
    auto md = dir.path() / "book.md";
    std::ofstream(md) << "# One\n\nHello *world* & friends.\n\n## Inner\n\nMore.\n\n# Two\n\nSecond.\n";
    for (const char* format : {"epub2", "epub3"}) {
      auto source = dir.path() / (std::string(format) + "-source.epub");
      // The paths are in single quotes for the shell, so they must not contain one themselves.
      std::string make = "pandoc '" + md.string() + "' -t " + format + " --metadata title=Made -o '" + source.string() + "'";
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
      auto book = pellix::Book::open(source);
      ASSERT_TRUE(book) << format << ": " << book.error().message;
      // The two headings in the source must reach the table of contents from either format.
      EXPECT_FALSE(book->toc().empty()) << format;
      auto path = (dir.path() / (std::string(format) + "-copied.epub")).string();
      std::ofstream out(path, std::ios::binary);
      auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = false}, *book, out);
      ASSERT_TRUE(r) << format << ": " << r.error().message;
      files.push_back(path);
    }
  }

  {
    // EPUB 2 and EPUB 3 books compiled into the document model and written
    // back on the normalised path, and both copied through as well.
    for (bool epub3 : {false, true}) {
      // The source name has no "-copied" or "-normalised" suffix, so an export does not overwrite
      // the file its open book came from.
      auto source = dir.path() / (epub3 ? "fixture3.epub" : "fixture2.epub");
      std::ofstream(source, std::ios::binary) << fixture_epub({.chapters = 3, .paragraphs = 2, .epub3 = epub3}).build();
      auto book = pellix::Book::open(source);
      ASSERT_TRUE(book) << book.error().message;
      // One open book is exported twice, so the first export must leave it fit for the second.
      for (bool normalise : {true, false}) {
        auto path = (dir.path() / (std::string(epub3 ? "fixture3" : "fixture2") + (normalise ? "-normalised" : "-copied") +
                                   ".epub")).string();
        std::ofstream out(path, std::ios::binary);
        auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = normalise}, *book, out);
        ASSERT_TRUE(r) << path << ": " << r.error().message;
        files.push_back(path);
      }
    }
  }
  if (have("pandoc")) {
    // Books made by another writer, compiled and written on the normalised path.
    auto md = dir.path() / "compiled.md";
    // Adds a non-ASCII letter, a list and a table to the earlier sample, so that more kinds of
    // content pass through the document model.
    std::ofstream(md) << "# One\n\nHello *world* & caf\xC3\xA9.\n\n- a\n- b\n\n# Two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    for (const char* format : {"epub2", "epub3"}) {
      // Named apart from the earlier "-source.epub" files, which share the folder.
      auto source = dir.path() / (std::string(format) + "-compiled-source.epub");
      std::string make = "pandoc '" + md.string() + "' -t " + format + " --metadata title=Made -o '" + source.string() + "'";
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
      auto book = pellix::Book::open(source);
      ASSERT_TRUE(book) << format << ": " << book.error().message;
      auto path = (dir.path() / (std::string(format) + "-normalised.epub")).string();
      std::ofstream out(path, std::ios::binary);
      auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = true}, *book, out);
      ASSERT_TRUE(r) << format << ": " << r.error().message;
      files.push_back(path);
    }
  }

  {
    // Books a hostile-input probe and a converter's layout brought: package
    // references through "../", a spine that repeats a chapter, chapters
    // that are not well-formed. Each converts in both paths.
    const std::pair<const char*, ZipBuilder> sources[] = {
        {"sibling", sibling_folders_epub()},
        {"repeated", repeated_spine_epub(40)},
        {"malformed", malformed_chapters_epub()},
    };
    // Opening must succeed even for the malformed chapters; a book is not refused for them, and
    // both outputs still have to validate.
    for (const auto& [name, zip] : sources) {
      auto source = dir.path() / (std::string(name) + "-source.epub");
      std::ofstream(source, std::ios::binary) << zip.build();
      auto book = pellix::Book::open(source);
      ASSERT_TRUE(book) << name << ": " << book.error().message;
      for (bool normalise : {false, true}) {
        auto path = (dir.path() / (std::string(name) + (normalise ? "-normalised" : "-copied") + ".epub")).string();
        std::ofstream out(path, std::ios::binary);
        auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = normalise}, *book, out);
        ASSERT_TRUE(r) << path << ": " << r.error().message;
        files.push_back(path);
      }
    }
  }
  // Kindle books converted as the library import converts them.
  for (const char* name : {"book.mobi", "book.azw3", "book-both.mobi"}) {
    auto book = pellix::Book::open(std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle/" + name);
    ASSERT_TRUE(book) << name << ": " << book.error().message;
    // The fixture's extension stays in the name, giving "kindle-book.mobi.epub" and
    // "kindle-book.azw3.epub"; without it these two would overwrite each other.
    auto path = (dir.path() / (std::string("kindle-") + name + ".epub")).string();
    std::ofstream out(path, std::ios::binary);
    auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = false}, *book, out);
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    files.push_back(path);
  }
  // A KF8 book of our own: a drawing, embedded fonts, contents anchored.
  {
    std::ifstream png(std::string(ZINTH_SOURCE_DIR) + "/tests/fixtures/kindle/src/cover.png", std::ios::binary);
    kindle::Bytes cover{std::istreambuf_iterator<char>(png), {}};
    // Parsed straight from memory through the AZW3 importer, so no source file is written for this
    // book.
    auto imp = pellix::import::azw3::parse(
        pellix::io::ByteSource::from_bytes(kindle::build_kf8_book(kindle::sample_kf8_book(cover))));
    ASSERT_TRUE(imp) << imp.error().message;
    // Takes the importer out of the result, which is not to be used afterwards.
    pellix::Book book(std::move(*imp));
    auto path = (dir.path() / "kindle-built.azw3.epub").string();
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = false}, book, out));
    files.push_back(path);
  }
  // KFX books of our own, converted through the library's front door.
  {
    // The same sample with its cover and landmarks removed, so the writer is also checked when
    // both are absent.
    auto plain = pellix_test::kfx::sample_book_spec();
    plain.cover.reset();
    plain.landmarks = false;
    const std::pair<const char*, pellix_test::kfx::BookSpec> books[] = {
        {"kfx-sample", pellix_test::kfx::sample_book_spec()},
        {"kfx-plain", plain},
        {"kfx-features", pellix_test::kfx::feature_book_spec()}};
    for (const auto& [name, spec] : books) {
      auto in = dir.path() / (std::string(name) + ".kfx");
      auto bytes = pellix_test::kfx::build_book(spec);
      // The builder returns raw bytes while the stream writes char, hence the cast. The unnamed
      // stream closes here, before Book::open reads the file.
      std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      auto book = pellix::Book::open(in);
      ASSERT_TRUE(book) << name << ": " << book.error().message;
      auto path = (dir.path() / (std::string(name) + ".epub")).string();
      std::ofstream out(path, std::ios::binary);
      auto r = pellix::export_::epub::export_epub({.deflate_level = {}, .normalize = false}, *book, out);
      ASSERT_TRUE(r) << name << ": " << r.error().message;
      files.push_back(path);
    }
  }
  std::string command;
  // One JVM for every book when the JDK can run the checker's source file;
  // else one run per book.
  std::string batch = std::string(ZINTH_SOURCE_DIR) + "/tests/pellix/EpubCheckBatch.java";
  if (have("javac")) {
    // Java can run a single source file directly, compiling it in memory with the jar on the class
    // path. -Xss16m raises the thread stack size to 16 MB.
    command = std::string("java -Xss16m -cp ") + kJar + " " + batch;
    for (const auto& f : files) command += " '" + f + "'";
  } else {
    // "&&" stops at the first book the checker rejects, so the report may not cover the later
    // ones. The final "true" completes the trailing "&&".
    for (const auto& f : files) command += std::string("java -Xss16m -jar ") + kJar + " '" + f + "' && ";
    command += "true";
  }
  int status = 0;
  // Sends standard error into the same pipe, since run captures standard output alone.
  std::string report = run(command + " 2>&1", status);
  // The exit status alone is not relied on: the report must also be free of the words ERROR and
  // FATAL. Warnings do not fail the test by their text.
  bool clean = status == 0 && report.find("ERROR") == std::string::npos && report.find("FATAL") == std::string::npos;
  EXPECT_TRUE(clean) << report;
  // Setting this variable, to any value, prints the report even when the test passes, which is how
  // warnings can be seen.
  if (std::getenv("PELLIX_SHOW_EPUBCHECK")) std::fprintf(stderr, "%s", report.c_str());
}

}  // namespace
