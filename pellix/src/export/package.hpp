#pragma once
// The package document (content.opf), the NCX (toc.ncx) and the EPUB 3
// navigation document (nav.xhtml), built as text from fixed templates.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pellix/metadata.hpp"

namespace pellix::export_::epub {

struct ManifestItem {
  std::string id;
  std::string href;  // the entry name inside the archive, "OEBPS/..."
  std::string media_type;
  std::optional<std::string> properties;  // "nav", "cover-image"
};

std::string write_opf(const Metadata& metadata, std::span<const ManifestItem> items,
                      std::span<const std::string> spine_ids);
// Appends the metadata's dc:language ("en" when unset) and dc:identifier
// (id "BookId"; a zero UUID when unset), the same in both package versions.
void write_language_and_identifier(std::string& out, const Metadata& metadata);
// Appends the manifest (the NCX first, then `items`) and the spine; item
// properties only where the package version has them.
void write_manifest_and_spine(std::string& out, std::span<const ManifestItem> items,
                              std::span<const std::string> spine_ids, bool with_properties);
std::string write_ncx(const Metadata& metadata, std::span<const TocEntry> toc);
// Appends the navPoints of `entries` and all their descendants; `counter` is
// the next play order, advanced in place.
void write_nav_points(std::string& out, std::span<const TocEntry> entries, std::uint64_t& counter,
                      std::size_t depth);
// The navigation document: the same table of contents as nested lists, and
// the landmarks when there are any.
std::string write_nav(const Metadata& metadata, std::span<const TocEntry> toc,
                      std::span<const Landmark> landmarks = {});

// A collection's group position: whole numbers as integers, others in the
// fewest digits; nothing for values that are not finite.
std::optional<std::string> group_position_text(double position);

}  // namespace pellix::export_::epub
