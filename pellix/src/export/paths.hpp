#pragma once
// Archive paths and media types of the EPUB writer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellix::export_::epub {

// The archive path of a source path, built component by component: "/" and
// "\" both separate, empty and "." components are dropped, ".." removes the
// previous component and never climbs above the root. Joined with "/".
std::string normalize_path(std::string_view path);

// Whether a normalised path may name an archive entry: not empty, no NUL,
// no drive prefix ("C:").
bool usable_entry_name(std::string_view normalized);

// The media type by the extension of the final component.
std::string media_type_for(std::string_view path);

// The media type by the first bytes (images and fonts), when recognised.
std::optional<std::string> sniff_media_type(std::span<const std::uint8_t> bytes);

// A reference split into its path and the rest ("?query#fragment").
struct Reference {
  std::string_view path;
  std::string_view suffix;
};
Reference split_reference(std::string_view ref);

// True for "http:", "mailto:", "data:" and other references with a scheme.
bool has_scheme(std::string_view ref);

// "%20" and the like decoded; malformed escapes kept as written.
std::string percent_decode(std::string_view s);

// The folder part of a normalised archive path ("" at the root).
std::string_view folder_of(std::string_view normalized);

// A relative reference resolved against a folder; a reference starting with
// "/" is taken from the root. The result is normalised.
std::string resolve(std::string_view folder, std::string_view relative_path);

}  // namespace pellix::export_::epub
