/*
 * Supplies a default PDFium path through the process environment; a non-empty value already set
 * wins, and a failed existence check changes nothing.
 */
#include <cstdlib>
#include <system_error>

#include "library/pdf_cover.hpp"

namespace library::pdf {

void configure_pdfium_path(const fs::path& resource_dir) {
  const char* cur = std::getenv("TOLVAN_PDFIUM_PATH");
  if (cur != nullptr && *cur != '\0') return;
  const fs::path candidate = resource_dir / kBundledPdfium;
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return;
  setenv("TOLVAN_PDFIUM_PATH", candidate.c_str(), 1);
}

}  // namespace library::pdf
