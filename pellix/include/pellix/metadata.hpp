#pragma once
// The records every importer fills: metadata, table of contents, reading
// order and landmarks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pellix/chapter_id.hpp"

namespace pellix {

struct Contributor {
  std::string name;
  std::optional<std::string> file_as;
  std::optional<std::string> role;  // MARC relator code
};

struct Collection {
  std::optional<double> position;
  std::string name;
  std::optional<std::string> collection_type;
};

// No defaults: a member stays empty or absent when the source has nothing.
struct Metadata {
  std::optional<Collection> collection;
  std::string title;
  std::vector<std::string> authors;
  std::string language;
  std::string identifier;
  std::vector<std::string> subjects;
  std::vector<Contributor> contributors;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::string> date;
  std::optional<std::string> rights;
  std::optional<std::string> cover_image;
  std::optional<std::string> modified_date;
  std::optional<std::string> title_sort;
  std::optional<std::string> author_sort;
};

struct TocEntry {
  std::optional<std::uint64_t> play_order;
  std::string title;
  std::string href;  // target path with an optional fragment
  std::vector<TocEntry> children;

  TocEntry() = default;
  TocEntry(std::string t, std::string h, std::vector<TocEntry> c = {})
      : title(std::move(t)), href(std::move(h)), children(std::move(c)) {}
  TocEntry(TocEntry&&) noexcept = default;
  TocEntry& operator=(TocEntry&&) noexcept = default;
  TocEntry(const TocEntry&) = default;
  TocEntry& operator=(const TocEntry&) = default;
  // Releases nested entries without recursing once per level, so a table of
  // contents of any depth is released safely.
  ~TocEntry();
};

struct SpineItem {
  std::uint64_t size_estimate = 0;
  ChapterId id = 0;
};

enum class LandmarkKind : std::uint8_t {
  Cover = 0,
  TitlePage = 1,
  Toc = 2,
  StartReading = 3,
  BodyMatter = 4,
  FrontMatter = 5,
  BackMatter = 6,
  Acknowledgements = 7,
  Bibliography = 8,
  Glossary = 9,
  Index = 10,
  Preface = 11,
  Notes = 12,
  ListOfIllustrations = 13,
  ListOfTables = 14,
};

struct Landmark {
  LandmarkKind kind = LandmarkKind::BodyMatter;
  std::string title;
  std::string href;
};

}  // namespace pellix
