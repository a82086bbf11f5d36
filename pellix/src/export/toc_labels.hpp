#pragma once
// Contents entries without a target: labels that head their sub-entries.
#include <string_view>
#include <vector>

#include "pellix/metadata.hpp"

namespace pellix::export_::epub {

// Drops every entry without a target none of whose sub-entries has one:
// a label must head a list of entries that lead somewhere. Any depth.
void drop_empty_labels(std::vector<TocEntry>& toc);

// The entry's own target, or for a label the first target among its
// sub-entries in reading order; empty when there is none.
std::string_view first_target(const TocEntry& entry);

}  // namespace pellix::export_::epub
