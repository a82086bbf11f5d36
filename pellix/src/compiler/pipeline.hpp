#pragma once
// The chapter compile: from the stored bytes of one HTML or XHTML chapter and
// its stylesheets to a document-model chapter. The EPUB, AZW3 and MOBI6
// importers all answer load_chapter with load_chapter below.
#include <cstdint>
#include <span>
#include <string_view>

#include "compiler/css/stylesheet.hpp"
#include "compiler/resource_paths.hpp"
#include "compiler/stylesheet_cache.hpp"
#include "compiler/stylesheet_refs.hpp"
#include "ir/chapter.hpp"
#include "pellix/error.hpp"
#include "import/importer.hpp"

namespace pellix::compiler {

// Reads the chapter through the importer, loads the stylesheets it links (a
// sheet that cannot be loaded is skipped) and its style elements, compiles,
// and resolves its image sources and link targets against its source path.
// The only error is load_raw's, unchanged. Linked sheets come from `cache`
// when one is given (the importer's own, kept for the book).
Result<ir::Chapter> load_chapter(Importer& importer, ChapterId chapter, StylesheetCache* cache = nullptr);

// Decodes the bytes (byte-order mark, else UTF-8 when valid, else the XML
// declaration's encoding, else windows-1252) and compiles the text.
ir::Chapter compile_bytes(std::span<const std::uint8_t> bytes, std::span<const css::Stylesheet> stylesheets);

// Parses the text as HTML, cascades the user-agent sheet and then copies of
// the given sheets in order, converts the tree and optimises the chapter.
ir::Chapter compile_html(std::string_view text, std::span<const css::Stylesheet> stylesheets);

}  // namespace pellix::compiler
