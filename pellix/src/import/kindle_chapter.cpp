// AZW3 and MOBI6 chapters go through the same compile pipeline as EPUB ones:
// the importer hands over the chapter's bytes and its linked stylesheets.
#include "import/kindle_chapter.hpp"

#include "compiler/pipeline.hpp"

namespace pellix::import {

Result<ir::Chapter> load_kindle_chapter(Importer& importer, ChapterId id, compiler::StylesheetCache& stylesheets) {
  return compiler::load_chapter(importer, id, &stylesheets);
}

}  // namespace pellix::import
