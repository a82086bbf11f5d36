/*
 * Decides whether a file can be opened as the book format it is said to be. The public check picks
 * a test by format: an EPUB is opened as an archive and asked for its container entry, a PDF is
 * searched for its header and then parsed. Each failure comes back as a sentence naming the format
 * and the problem.
 */
#include "library/book_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/fd.hpp"
#include "pellix/epub_archive.hpp"

namespace library::commands {

namespace {

constexpr const char* kContainer = "META-INF/container.xml";
constexpr size_t kHeaderWindow = 1024;

core::Status check_epub(const std::filesystem::path& path) {
  auto zip = pellix::epub::EpubArchive::open(path);
  if (!zip) return core::fail("Not a readable EPUB: not a ZIP archive (" + zip.error().message + ")");
  if (!zip->declared_size(kContainer)) return core::fail("Not a readable EPUB: the archive holds no META-INF/container.xml");
  return {};
}

// The first bytes of a regular file; never blocks on a FIFO or device.
core::Result<std::string> head_of(const std::filesystem::path& path, size_t n) {
  auto file = core::open_regular(path);
  if (!file) return core::fail(file.error());
  const int fd = file->fd.get();
  std::string out(n, '\0');
  size_t got = 0;
  // One read may return less than asked, so it goes on from offset `got` until the window is full
  // or the file ends. A 300-byte file gives a 300-byte string.
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return core::fail(std::strerror(errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

core::Status check_pdf(const std::filesystem::path& path) {
  auto head = head_of(path, kHeaderWindow);
  if (!head) return core::fail("Not a readable PDF: " + head.error());
  // The header may start anywhere in the window, so bytes in front of it are accepted. A file
  // without one never reaches the parser.
  if (std::string_view(*head).find("%PDF-") == std::string_view::npos) {
    return core::fail("Not a readable PDF: the file has no PDF header");
  }
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(path.c_str());
    if (!q.getRoot().isDictionary()) return core::fail("Not a readable PDF: the document has no catalogue");
  } catch (const std::exception&) {
    // The parser's text may quote the file; the kind of problem is enough.
    return core::fail("Not a readable PDF: the document cannot be opened");
  }
  return {};
}

}  // namespace

core::Status check_readable_book(const std::filesystem::path& path, models::BookFormat format) {
  if (format == models::BookFormat::Epub) return check_epub(path);
  if (format == models::BookFormat::Pdf) return check_pdf(path);
  // Formats without a test here pass.
  return {};
}

}  // namespace library::commands
