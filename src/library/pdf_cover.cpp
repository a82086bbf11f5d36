#include "library/pdf_cover.hpp"

#include <png.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "library/child_run.hpp"
#include "library/cover_limits.hpp"
#include "library/files.hpp"
#include "library/leftovers.hpp"

namespace library::pdf {

namespace {

int to_int(float v) {
  if (std::isnan(v)) return 0;
  float r = std::round(v);  // halves away from zero
  if (r >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

CoverSize cover_size(float w, float h) {
  float s = kCoverWidth / w;
  if (h * s > kCoverMaxHeight) s = kCoverMaxHeight / h;
  if (!(w > h)) return {to_int(w * s), to_int(h * s), 0};
  return {to_int(h * s), to_int(w * s), 1};
}

std::mutex& render_lock() {
  static std::mutex m;
  return m;
}

namespace {
// Set while render_cover holds the lock; a forked child keeps its copy.
thread_local bool holding_render_lock = false;
}  // namespace

bool render_lock_held() { return holding_render_lock; }

core::Status write_png(const RgbaImage& image, const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    return core::fail(std::string("PNG encoding failed: ") + png.message);
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return core::fail(std::string("PNG encoding failed: ") + png.message);
  }
  bytes.resize(size);
  return commands::write_file_atomic(path, bytes);
}

namespace {

// Draws the cover and writes the PNG; answers "<width> <height>". Runs in
// the child process of render_cover.
core::Result<std::string> draw_cover(const fs::path& pdf_path, const fs::path& cover_path) {
  std::vector<std::string> attempts;
  auto image = render_with_pdfium(pdf_path, attempts);
  if (!image) {
    // No PDFium copy: poppler draws the page instead.
    image = render_with_poppler(pdf_path);
    if (!*image && !attempts.empty()) {
      image = core::fail("无法加载 Pdfium 库，失败记录：" + join(attempts, " | ") + " | " + image->error());
    }
  }
  if (!*image) return core::fail(image->error());
  if (auto w = write_png(**image, cover_path); !w) return core::fail(w.error());
  return std::to_string((*image)->width) + " " + std::to_string((*image)->height);
}

}  // namespace

std::optional<PdfCoverInfo> render_cover(const fs::path& pdf_path, const fs::path& cover_path) {
  std::string failure;
  if (auto fits = check_cover_limits(pdf_path); !fits) {
    failure = fits.error();
  } else {
    // Drawn in a child process that is killed past the budget. The lock keeps
    // every other renderer use of this process out while the fork happens;
    // the children then draw side by side.
    const auto budget = cover_render_budget();
    std::unique_lock lock(render_lock());
    holding_render_lock = true;
    auto drawn = run_in_child(budget, [&] { return draw_cover(pdf_path, cover_path); }, [&] {
      holding_render_lock = false;
      lock.unlock();
    });
    holding_render_lock = false;
    if (drawn) {
      unsigned w = 0, h = 0;
      if (std::sscanf(drawn->c_str(), "%u %u", &w, &h) == 2) return PdfCoverInfo{kCoverSource, w, h};
      failure = "unexpected answer from the renderer";
    } else if (drawn.error() == "timed out") {
      failure = "drawing took longer than " + std::to_string(budget.count()) + " ms";
      // A killed child may have left its temporary file.
      commands::remove_stale_part_files(cover_path.parent_path());
    } else {
      failure = drawn.error();
    }
  }
  std::cerr << "[tolvan] failed to render pdf thumbnail: Pdfium render failed: " << failure << '\n';
  return std::nullopt;
}

}  // namespace library::pdf
