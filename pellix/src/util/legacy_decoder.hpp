#pragma once
// Decoding the legacy encodings (every labelled encoding but UTF-8, UTF-16,
// windows-1252 and the two the reader handles itself) through the platform's
// converters.
#include <cstdint>
#include <span>
#include <string>

#include "util/encoding_labels.hpp"

namespace pellix::util {

// The bytes decoded with `encoding` into UTF-8 text, every malformed or
// unmapped sequence becoming U+FFFD. Never fails: an encoding the platform
// cannot decode reads the bytes as windows-1252.
std::string decode_legacy(Encoding encoding, std::span<const std::uint8_t> bytes);

}  // namespace pellix::util
