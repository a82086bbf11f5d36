#pragma once
// Rendering the first page of a PDF into the book's cover PNG. PDFium is
// loaded at run time when a copy is found (pdfium_render.cpp says where it
// is looked for); otherwise the page is drawn with poppler. Renderers in
// this process are used one at a time.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "library/pdf_metadata.hpp"

namespace library::pdf {

namespace fs = std::filesystem;

inline constexpr float kCoverWidth = 420.0f;
inline constexpr float kCoverMaxHeight = 560.0f;
inline constexpr const char* kCoverSource = "page0-rendered-thumbnail";

// Bitmap size and rotation (0, or 1 for 90 degrees clockwise) for a page of
// `w` x `h` points.
struct CoverSize {
  int width = 0;
  int height = 0;
  int rotation = 0;
};
CoverSize cover_size(float w, float h);

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, rows top to bottom
};

// The process-wide lock that serialises every use of a PDF renderer.
std::mutex& render_lock();
// Whether this thread holds render_lock() through render_cover (a child
// process drawing for it counts as holding it); the renderers assert it.
bool render_lock_held();

// Renders page 0 of `pdf_path` into `cover_path` within the cover budget
// (cover_limits.hpp): in a child process, killed when it overruns. On
// failure the reason is written as one line to the standard error stream and
// none is answered.
std::optional<PdfCoverInfo> render_cover(const fs::path& pdf_path, const fs::path& cover_path);

// The two renderers behind render_cover (the caller holds render_lock()).
// PDFium: none when no copy could be loaded (`attempts` then lists each
// place tried and why it failed).
std::optional<core::Result<RgbaImage>> render_with_pdfium(const fs::path& pdf_path, std::vector<std::string>& attempts);
core::Result<RgbaImage> render_with_poppler(const fs::path& pdf_path);

core::Status write_png(const RgbaImage& image, const fs::path& path);

// Points TOLVAN_PDFIUM_PATH at the resource folder's copy of PDFium when the
// variable is unset or empty and that copy exists. Run once at start-up.
void configure_pdfium_path(const fs::path& resource_dir);
// The resource-relative location of the bundled PDFium library.
inline constexpr const char* kBundledPdfium = "bin/linux/x86_64/libpdfium.so";
inline constexpr const char* kPdfiumFileName = "libpdfium.so";

}  // namespace library::pdf
