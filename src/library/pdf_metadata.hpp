#pragma once
// The PDF metadata record stored in a book row, with its JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace library::pdf {

struct PdfCoverInfo {
  std::string source;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
};

struct PdfMetadata {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> keywords;
  std::optional<std::string> creator;
  std::optional<std::string> producer;
  std::optional<uint64_t> page_count;
  std::optional<PdfCoverInfo> cover;

  // Compact JSON, all eight members in order, absent ones as null.
  std::string to_json() const;
  // Reads the stored form (object with members in any order, or an array of
  // eight values); a repeated member or a wrong type makes it unreadable.
  static core::Result<PdfMetadata> from_json(std::string_view text);
};

// PDF text string bytes (UTF-16BE with a byte-order mark, else
// PDFDocEncoding) to trimmed UTF-8; none when absent or undecodable.
std::optional<std::string> decode_text_string(std::string_view bytes);

}  // namespace library::pdf
