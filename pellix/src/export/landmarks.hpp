#pragma once
// The book's landmarks in the written package: the landmarks list of the
// EPUB 3 navigation document, or the guide of an EPUB 2 package. Both are
// written only for books that have landmarks.
#include <span>
#include <string>
#include <string_view>

#include "pellix/metadata.hpp"

namespace pellix::export_::epub {

// The structural-semantics type of a landmark ("cover", "bodymatter", ...).
std::string_view landmark_type(LandmarkKind kind);
// The OPF 2 guide's reference type ("cover", "text", "other.backmatter", ...).
std::string_view guide_type(LandmarkKind kind);
// The label of a landmark that has no title of its own.
std::string_view landmark_label(LandmarkKind kind);

// Appends the navigation document's landmarks list, one entry per type and
// target; nothing when `landmarks` is empty.
void write_nav_landmarks(std::string& out, std::span<const Landmark> landmarks);
// Appends the package's guide, one reference per type and target; nothing
// when `landmarks` is empty.
void write_guide(std::string& out, std::span<const Landmark> landmarks);

}  // namespace pellix::export_::epub
