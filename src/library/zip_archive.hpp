#pragma once
// Read-only access to a ZIP archive: exact-name lookup and whole-entry reads
// with a size cap (an entry above the cap is treated as unreadable).
#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace library {

class ZipArchive {
 public:
  static core::Result<ZipArchive> open(const std::filesystem::path& path);
  ZipArchive(ZipArchive&& o) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ZipArchive(const ZipArchive&) = delete;
  ~ZipArchive();

  // Index of the entry named exactly `name`; none when absent.
  std::optional<zip_uint64_t> locate(const std::string& name) const;
  // The entry's declared (uncompressed) size.
  core::Result<zip_uint64_t> size_of(zip_uint64_t index) const;
  // The whole entry, refusing more than `max_bytes` of inflated data.
  core::Result<std::string> read(zip_uint64_t index, size_t max_bytes) const;
  // Lookup and read in one; a missing entry is an error.
  core::Result<std::string> read_named(const std::string& name, size_t max_bytes) const;

 private:
  explicit ZipArchive(zip_t* z) : zip_(z) {}
  zip_t* zip_ = nullptr;
};

// True for an entry name that stays inside the archive's tree: not empty, not
// absolute, no backslash, no "." or ".." segment.
bool is_contained_entry_name(std::string_view name);

// A relative reference joined to `folder` (empty, or ending in "/") with its
// "." and ".." segments resolved, as a URL is; none when it climbs above the
// archive's root.
std::optional<std::string> resolve_entry_name(std::string_view folder, std::string_view reference);

}  // namespace library
