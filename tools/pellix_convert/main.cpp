// pellix_convert IN OUT.epub [--normalise]: opens a book with the conversion
// library and writes it as an EPUB. The book is written to a temporary file
// beside OUT and renamed to it once complete, so a failed run leaves nothing
// at OUT (and an earlier OUT as it was).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <exception>
#include <fstream>
#include <new>
#include <string>

#include "pellix/book.hpp"
#include "pellix/export_epub.hpp"

namespace {

// A temporary file made next to the target, removed unless kept.
class TempOutput {
 public:
  explicit TempOutput(const std::filesystem::path& target) {
    std::string pattern = target.string() + ".partial-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    // The permissions a plainly created file would have (mkstemp's are 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    path_ = pattern;
  }
  ~TempOutput() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  const std::string& path() const { return path_; }
  // Moves the file to the target; it is no longer removed.
  bool keep_as(const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::rename(path_, target, ec);
    if (ec) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
};

// Says on standard error what the conversion left out of the book.
void report_warnings(pellix::Book& book) {
  for (const auto& w : book.warnings()) std::fprintf(stderr, "warning: %s\n", w.c_str());
}

int convert(const char* in, const char* out, bool normalise) {
  auto book = pellix::Book::open(in);
  if (!book) {
    std::fprintf(stderr, "%s\n", book.error().message.c_str());
    return 1;
  }
  TempOutput temp(out);
  std::ofstream file;
  if (!temp.path().empty()) file.open(temp.path(), std::ios::binary | std::ios::trunc);
  if (!file) {
    std::fprintf(stderr, "cannot create %s\n", out);
    return 1;
  }
  pellix::export_::epub::ExportOptions options;
  options.normalize = normalise;
  auto done = pellix::export_::epub::export_epub(options, *book, file);
  file.close();
  report_warnings(*book);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return 1;
  }
  if (file.fail()) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  if (!temp.keep_as(out)) {
    std::fprintf(stderr, "cannot create %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool normalise = false;
  const char* in = nullptr;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--normalise") == 0 || std::strcmp(argv[i], "--normalize") == 0) {
      normalise = true;
    } else if (!in) {
      in = argv[i];
    } else if (!out) {
      out = argv[i];
    } else {
      in = nullptr;
      break;
    }
  }
  if (!in || !out) {
    std::fprintf(stderr, "usage: pellix_convert IN OUT.epub [--normalise]\n");
    return 2;
  }
  // Caught here so that the temporary file's owner is unwound and the file
  // removed (an exception that leaves main would end the program unwound).
  try {
    return convert(in, out, normalise);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 1;
}
