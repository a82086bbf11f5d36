#pragma once
// The asset names the Kindle readers (MOBI, AZW3) give a book's image records.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pellix {

// The number an "images/image_{n}.{ext}" asset path names (the image
// record's distance from the book's first image record); none for any other.
std::optional<std::uint64_t> kindle_image_number(std::string_view path);

}  // namespace pellix
