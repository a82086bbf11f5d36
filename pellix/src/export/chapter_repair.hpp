#pragma once
// A chapter the pass-through path copies must be a content document an EPUB
// reader accepts: well-formed XML in UTF-8. One that is not (text in another
// encoding, stray bytes, markup left open) is repaired into XHTML instead.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mobi/xhtml_repair.hpp"
#include "pellix/error.hpp"

namespace pellix::export_::epub {

// True when the bytes can be copied as they are: UTF-8 (a byte-order mark
// allowed, no other encoding declared) and well-formed XML.
bool copyable_chapter(std::span<const std::uint8_t> bytes);

// The chapter as it is when it can be copied, else repaired: decoded by its
// byte-order mark or declaration and written out again as XHTML. `title`
// fills a missing title; a link to another document is kept when `links`
// accepts it. Fails when the markup cannot be repaired.
Result<std::vector<std::uint8_t>> copyable_or_repaired(std::vector<std::uint8_t> bytes, std::string_view title,
                                                       const mobi::DocumentLinkCheck& links);

}  // namespace pellix::export_::epub
