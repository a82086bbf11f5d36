#pragma once
// Turning the bytes of a text document into UTF-8 text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/encoding_labels.hpp"

namespace pellix::util {

// The encoding named by an XML declaration in the first 100 bytes, if any.
std::optional<std::string> sniff_xml_encoding(std::span<const std::uint8_t> bytes);

// Decodes by byte-order mark, else as UTF-8; only when that meets a malformed
// sequence, again with the mark's encoding, the encoding the label names, or
// windows-1252 (no label, or one no encoding has), malformed sequences
// becoming U+FFFD. Never fails.
std::string sniff_bom(std::span<const std::uint8_t> bytes, std::optional<std::string_view> label = std::nullopt);

// The bytes decoded with one encoding, every malformed sequence becoming
// U+FFFD. Never fails.
std::string decode_with(Encoding encoding, std::span<const std::uint8_t> bytes);

bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);

// Windows-1252 bytes as UTF-8 text (every byte maps to one character).
std::string decode_windows_1252(std::span<const std::uint8_t> bytes);

// The bytes read as UTF-8 with every malformed sequence replaced by U+FFFD;
// no byte-order mark handling.
std::string decode_utf8_lossy(std::string_view s);
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace pellix::util
