// Cover rendering with poppler, used when no PDFium copy is configured.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>

#include "library/pdf_cover.hpp"

namespace library::pdf {

namespace {

// Swallows poppler's diagnostics, which it would otherwise print to the standard error stream.
void quiet(const std::string&, void*) {}

}  // namespace

core::Result<RgbaImage> render_with_poppler(const fs::path& pdf_path) {
  assert(render_lock_held() && "poppler runs under render_lock()");
  static std::once_flag once;
  // The error function is global to poppler, so installing it once per process is enough.
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf_path.string()));
  if (!doc) return core::fail("cannot load the document");
  // A locked document still loads as an object, so it needs its own check before pages are asked
  // for.
  if (doc->is_locked()) return core::fail("the document is password protected");
  if (doc->pages() <= 0) return core::fail("the document has no first page");
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return core::fail("the document has no first page");
  poppler::rectf box = page->page_rect(poppler::crop_box);
  float w = static_cast<float>(box.width());
  float h = static_cast<float>(box.height());
  const auto orientation = page->orientation();
  // The crop box is measured before the page's own quarter turn, so width and height trade places
  // to match what is displayed.
  if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) std::swap(w, h);
  const CoverSize size = cover_size(w, h);
  if (size.width <= 0 || size.height <= 0) return core::fail("cannot create a bitmap");
  // After a 90 degree turn the bitmap's width runs along the page's height, hence the other
  // divisor.
  const float scale = size.rotation == 0 ? static_cast<float>(size.width) / w : static_cast<float>(size.width) / h;
  // At 72 dpi one point is one pixel. A page 595 points wide drawn 420 pixels wide has scale 0.706
  // and about 50.8 dpi.
  const double dpi = 72.0 * static_cast<double>(scale);

  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_paper_color(0xFFFFFFFF);
  poppler::image img = renderer.render_page(page.get(), dpi, dpi, 0, 0, size.width, size.height,
                                            size.rotation == 0 ? poppler::rotate_0 : poppler::rotate_90);
  if (!img.is_valid()) return core::fail("the page could not be drawn");
  RgbaImage out;
  out.width = size.width;
  out.height = size.height;
  // Starts as opaque white, so rows or columns that poppler's image lacks stay white instead of
  // undefined.
  out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4, 0xFF);
  // Copies only the overlap of both images, which keeps reads and writes inside their buffers if
  // the sizes differ.
  const int rows = std::min(out.height, img.height());
  const int cols = std::min(out.width, img.width());
  for (int y = 0; y < rows; ++y) {
    // Source rows advance by poppler's own stride, which may include padding; the output rows are
    // packed.
    const auto* src = reinterpret_cast<const uint8_t*>(img.const_data()) + static_cast<size_t>(y) * img.bytes_per_row();
    uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.width) * 4;
    for (int x = 0; x < cols; ++x) {
      // ARGB32 in native (little-endian) order is B, G, R, A in memory.
      dst[x * 4 + 0] = src[x * 4 + 2];
      dst[x * 4 + 1] = src[x * 4 + 1];
      dst[x * 4 + 2] = src[x * 4 + 0];
      dst[x * 4 + 3] = src[x * 4 + 3];
    }
  }
  return out;
}

}  // namespace library::pdf
