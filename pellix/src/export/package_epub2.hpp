#pragma once
// The package document in its EPUB 2 form, for books whose chapters are
// XHTML 1.x documents copied as they are: an EPUB 3 package refuses those
// chapters, an EPUB 2 package is where they belong.
#include <span>
#include <string>

#include "export/package.hpp"

namespace pellix::export_::epub {

// The same metadata, manifest and spine as `write_opf`, written with OPF 2
// means: roles and sort names as opf: attributes, the modification date as a
// dc:date event, the cover image named by a cover meta, landmarks as the
// guide; no item properties and no navigation document.
std::string write_opf_epub2(const Metadata& metadata, std::span<const ManifestItem> items,
                            std::span<const std::string> spine_ids, std::span<const Landmark> landmarks = {});

}  // namespace pellix::export_::epub
