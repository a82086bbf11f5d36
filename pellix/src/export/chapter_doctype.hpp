#pragma once
// Which kind of XHTML a chapter's bytes declare by their document type, read
// from the prolog before the root element.
#include <cstdint>
#include <span>

namespace pellix::export_::epub {

enum class ChapterDoctype : std::uint8_t {
  None,    // no document type declaration before the root element
  Html5,   // <!DOCTYPE html>, with nothing after the name
  Xhtml1,  // XHTML 1.0 or 1.1 by its public identifier
  Other,
};

// Looks at the first 4 KiB only; never fails.
ChapterDoctype chapter_doctype(std::span<const std::uint8_t> bytes);

}  // namespace pellix::export_::epub
