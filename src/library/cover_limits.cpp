// Judges from a PDF's first page whether its cover is worth drawing, and reads the drawing's time
// budget from the environment. The page check first compares the scale needed for the crop box
// with the limit, then walks the page's resources for oversized images, going into nested forms. A
// page that cannot be parsed passes. The macro has to stand before the qpdf headers, which read
// it.
#define POINTERHOLDER_TRANSITION 4
#include "library/cover_limits.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "library/pdf_cover.hpp"

namespace library::pdf {

namespace {

// Form objects nest; at most this many resource dictionaries are looked at.
constexpr size_t kMaxResourceVisits = 4096;

// A missing or non-integer value counts as 0, and an image with such a side passes the pixel
// limit.
int64_t int_key(QPDFObjectHandle dict, const char* key) {
  if (!dict.hasKey(key)) return 0;
  QPDFObjectHandle v = dict.getKey(key);
  return v.isInteger() ? v.getIntValue() : 0;
}

core::Status check_images(QPDFObjectHandle resources) {
  std::vector<QPDFObjectHandle> pending{resources};
  std::set<QPDFObjGen> seen;
  size_t visits = 0;
  while (!pending.empty() && visits++ < kMaxResourceVisits) {
    QPDFObjectHandle res = pending.back();
    pending.pop_back();
    if (!res.isDictionary() || !res.hasKey("/XObject")) continue;
    QPDFObjectHandle xobjects = res.getKey("/XObject");
    if (!xobjects.isDictionary()) continue;
    for (const auto& key : xobjects.getKeys()) {
      QPDFObjectHandle x = xobjects.getKey(key);
      if (!x.isStream()) continue;
      // An object shared by several forms is looked at once, and a form that lists itself does not
      // keep the walk going.
      if (x.isIndirect() && !seen.insert(x.getObjGen()).second) continue;
      QPDFObjectHandle dict = x.getDict();
      if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
        const int64_t w = int_key(dict, "/Width");
        const int64_t h = int_key(dict, "/Height");
        // Dividing instead of multiplying avoids overflow with huge declared sizes. For a width of
        // 20000 the height may be at most 100000000 / 20000 = 5000.
        if (w < 0 || h < 0 || (w > 0 && static_cast<uint64_t>(h) > kMaxCoverImagePixels / static_cast<uint64_t>(w))) {
          return core::fail("the first page draws an image of " + std::to_string(w) + " x " + std::to_string(h) +
                            " pixels, more than the cover's limit");
        }
      } else if (dict.getKey("/Subtype").isNameAndEquals("/Form") && dict.hasKey("/Resources")) {
        pending.push_back(dict.getKey("/Resources"));
      }
    }
  }
  return {};
}

}  // namespace

std::chrono::milliseconds cover_render_budget() {
  const char* env = std::getenv("ZINTH_COVER_RENDER_BUDGET_MS");
  if (env == nullptr || *env == '\0') return kCoverRenderBudget;
  long v = 0;
  const char* end = env + std::char_traits<char>::length(env);
  auto [p, ec] = std::from_chars(env, end, v);
  // The whole value must be a number in range: "15s" stops the parse before the end, so the
  // default applies.
  if (ec != std::errc() || p != end || v < 1 || v > 600000) return kCoverRenderBudget;
  return std::chrono::milliseconds(v);
}

core::Status check_cover_limits(const std::filesystem::path& pdf_path) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(pdf_path.c_str());
    const auto& pages = q.getAllPages();
    if (pages.empty()) return {};  // the renderer reports a missing page itself
    QPDFPageObjectHelper page(pages.front());
    QPDFObjectHandle::Rectangle box = page.getCropBox(false).getArrayAsRectangle();
    // The absolute value allows for a box whose corners are given in reverse order.
    const double w = std::fabs(box.urx - box.llx);
    const double h = std::fabs(box.ury - box.lly);
    // A box with a zero side would divide by zero below, so it skips the scale test; its images
    // are still checked.
    if (w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) {
      // The smaller factor wins, so that neither the short side nor the long side exceeds its
      // cover limit.
      const double scale = std::min(kCoverWidth / std::min(w, h), kCoverMaxHeight / std::max(w, h));
      if (scale > kMaxCoverScale) return core::fail("the first page is too small to draw at cover size");
    }
    return check_images(page.getAttribute("/Resources", false));
  } catch (const std::exception&) {
    // A description qpdf cannot read is left to the renderer and its budget.
    return {};
  }
}

}  // namespace library::pdf
