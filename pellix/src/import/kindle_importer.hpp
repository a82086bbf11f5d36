#pragma once
// What the two Kindle readers (AZW3 and MOBI6) share as importers: the book
// file, its metadata, table of contents and spine, and the linked
// stylesheets parsed once for the book. Neither has landmarks, and their
// chapters export as they are.
#include <span>
#include <utility>
#include <vector>

#include "compiler/stylesheet_cache.hpp"
#include "import/importer.hpp"
#include "import/kindle_records.hpp"

namespace pellix::import::kindle {

class KindleImporter : public Importer {
 public:
  const Metadata& metadata() const override { return metadata_; }
  std::span<const TocEntry> toc() const override { return toc_; }
  std::span<const Landmark> landmarks() const override { return {}; }
  std::span<const SpineItem> spine() const override { return spine_; }
  bool requires_normalized_export() const override { return false; }

 protected:
  explicit KindleImporter(BookFile file) : file_(std::move(file)) {}

  BookFile file_;
  Metadata metadata_;
  std::vector<TocEntry> toc_;
  std::vector<SpineItem> spine_;
  compiler::StylesheetCache stylesheets_;  // the linked sheets, parsed once for the book
};

}  // namespace pellix::import::kindle
