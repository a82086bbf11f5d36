// pellix_convert IN OUT.epub [--normalise]: opens a book with the conversion
// library and writes it as an EPUB. A partly written output is removed.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "book.hpp"
#include "export/epub.hpp"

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
  auto book = pellix::Book::open(in);
  if (!book) {
    std::fprintf(stderr, "%s\n", book.error().message.c_str());
    return 1;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) {
    std::fprintf(stderr, "cannot create %s\n", out);
    return 1;
  }
  pellix::export_::epub::ExportOptions options;
  options.normalize = normalise;
  auto done = pellix::export_::epub::export_epub(options, *book, file);
  file.close();
  if (!done) {
    std::remove(out);
    std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
