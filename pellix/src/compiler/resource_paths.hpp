#pragma once
// Resolving a chapter's relative references against the chapter's own path
// inside the book, so that stylesheets, images and links name book paths.
#include <filesystem>
#include <string>
#include <string_view>

#include "ir/chapter.hpp"

namespace pellix::compiler {

// The reference joined to the folder of `base` and rebuilt component by
// component ("/" and "\" both separate; "." dropped; ".." removes the previous
// component and never climbs above the root). A reference that begins with
// "/" or contains "://" comes back unchanged; one that begins with "\" starts
// at the root. Case, percent escapes, queries and fragments stay as written.
std::filesystem::path resolve_href(std::string_view base, std::string_view reference);

// Whether the reference, joined to the folder of `base`, climbs above the
// root (more ".." segments than folders). resolve_href stops such a path at
// the root; a reader that must not take another file for it asks first.
bool leaves_root(std::string_view base, std::string_view reference);

// resolve_href as text with "/" separators; references containing "://" or
// beginning with "data:" come back unchanged.
std::string resolve_resource_path(std::string_view base, std::string_view reference);

// Rewrites the chapter's image sources, and its link targets other than
// "mailto:", "://" and fragment-only ("#id") ones, with resolve_resource_path.
void resolve_resource_paths(ir::Chapter& chapter, std::string_view base);

}  // namespace pellix::compiler
