// Openers of the readers that this build does not have yet. Each one is
// removed from here when its reader is added.
#include "import/openers.hpp"

namespace pellix::import {

namespace {
Result<std::unique_ptr<Importer>> unavailable(const char* format) {
  return std::unexpected(Error::unsupported(std::string(format) + " books cannot be read by this build"));
}
}  // namespace

Result<std::unique_ptr<Importer>> open_kfx(const std::filesystem::path&) { return unavailable("KFX"); }

}  // namespace pellix::import
