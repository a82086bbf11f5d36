#pragma once
// The chapter loader of the AZW3 and MOBI6 importers: the chapter compiler
// reads the chapter's bytes and linked stylesheets through the importer.
#include "compiler/stylesheet_cache.hpp"
#include "pellix/error.hpp"
#include "import/importer.hpp"

namespace pellix::import {

Result<ir::Chapter> load_kindle_chapter(Importer& importer, ChapterId id, compiler::StylesheetCache& stylesheets);

}  // namespace pellix::import
