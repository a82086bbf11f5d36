#pragma once
// Descriptive metadata and the cover image of an EPUB file, read straight
// from its container and package documents.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace library::epub {

struct EpubMetadata {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> language;
  std::optional<std::string> identifier;
  std::optional<std::string> publisher;

  // Compact JSON with all five members, absent ones as null.
  std::string to_json() const;
};

struct Cover {
  std::string bytes;      // never empty
  std::string extension;  // lower-case, without a dot
};

// Limits on what is inflated from a book; a larger entry counts as unreadable.
inline constexpr size_t kMaxContainerBytes = 1u << 20;
inline constexpr size_t kMaxPackageBytes = 16u << 20;
inline constexpr size_t kMaxCoverBytes = 32u << 20;

core::Result<EpubMetadata> read_metadata(const std::filesystem::path& path);
core::Result<std::optional<Cover>> read_cover(const std::filesystem::path& path);

// The extension from the cover's path, else from its media type, else none.
std::optional<std::string> cover_extension(const std::optional<std::string>& path_extension,
                                           const std::optional<std::string>& media_type);

}  // namespace library::epub
