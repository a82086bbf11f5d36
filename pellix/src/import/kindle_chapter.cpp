// This build has no chapter compiler yet: chapters of Kindle books cannot be
// compiled into the document model. The EPUB export copies their XHTML and
// does not need this.
#include "import/kindle_chapter.hpp"

namespace pellix::import {

Result<ir::Chapter> load_kindle_chapter(Importer&, ChapterId) {
  return std::unexpected(Error::unsupported("Compiling Kindle chapters is unsupported in this build"));
}

}  // namespace pellix::import
