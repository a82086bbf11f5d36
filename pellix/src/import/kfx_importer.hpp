#pragma once
// The KFX reader: the container's entities read on request, the book's
// metadata, navigation and reading order filled at open, and chapters built
// directly as document-model chapters from the storylines.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "io/byte_source.hpp"
#include "ir/chapter.hpp"
#include "kfx/container.hpp"
#include "kfx/style_schema.hpp"
#include "kfx/symbols.hpp"
#include "import/importer.hpp"

namespace pellix::import::kfx {

using pellix::kfx::container::EntityRecord;

// The Kindle table of contents allows this many levels; deeper entries are
// attached to their ancestor at this level.
inline constexpr std::size_t kMaxTocDepth = 32;

// How much text a book may expand to. A storyline may point any number of
// items at one content string and every reference copies it, so a small file
// can describe gigabytes of text: a chapter and the whole book are bounded by
// a multiple of the file's size, never below a floor that no real book nears.
struct TextLimits {
  std::uint64_t chapter = 0;
  std::uint64_t book = 0;
  static TextLimits for_file_size(std::uint64_t size);
};

class KfxImporter final : public Importer {
 public:
  explicit KfxImporter(io::ByteSource s) : source(std::move(s)) {}

  const Metadata& metadata() const override { return meta; }
  std::span<const TocEntry> toc() const override { return toc_entries; }
  std::span<const Landmark> landmarks() const override { return landmark_list; }
  std::span<const SpineItem> spine() const override { return spine_items; }
  Result<ir::Chapter> load_chapter(ChapterId id) override;
  std::optional<std::string_view> source_id(ChapterId id) const override;
  Result<Bytes> load_raw(ChapterId id) override;
  std::vector<std::filesystem::path> list_assets() const override;
  Result<Bytes> load_asset(const std::filesystem::path& path) override;
  bool requires_normalized_export() const override { return true; }
  std::vector<std::string> take_warnings() override { return std::exchange(warnings, {}); }

  // The book's state; the book-record readers and the chapter loader fill it.
  io::ByteSource source;
  std::uint64_t header_length = 0;
  std::vector<EntityRecord> entities;
  pellix::kfx::symbols::LocalSymbols local_symbols;
  Metadata meta;
  std::vector<TocEntry> toc_entries;
  std::vector<Landmark> landmark_list;
  std::vector<SpineItem> spine_items;
  std::vector<std::string> chapter_sections;
  TextLimits text_limits;
  // Text bytes of each chapter built so far (by chapter number), and their sum.
  std::unordered_map<ChapterId, std::uint64_t> chapter_text;
  std::uint64_t book_text = 0;
  // What the reader left out, for the caller to report.
  std::vector<std::string> warnings;
  std::unordered_set<std::string> warned_images;  // each missing image is said once

  std::unordered_map<std::string, EntityRecord> section_index;
  bool sections_indexed = false;
  // Sections whose storyline exists but does not decode: the decode error.
  std::unordered_map<std::string, Error> section_errors;
  // Per storyline name, the position ids of its content items in document order.
  std::unordered_map<std::string, std::vector<std::int64_t>> story_positions;
  // Section name -> storyline name.
  std::unordered_map<std::string, std::string> section_stories;
  // Position id -> the chapter that holds it (the first one, in reading order).
  std::unordered_map<std::int64_t, ChapterId> position_chapters;
  // Section name -> the ids of its page templates; a target naming one of
  // them opens the section's chapter at its start.
  std::unordered_map<std::string, std::vector<std::int64_t>> section_templates;
  std::unordered_map<std::int64_t, ChapterId> template_chapters;
  // Positions that the storylines' own position links (kindle:pos:fid:...) name.
  std::vector<std::int64_t> link_targets;
  // Position ids that something links to: their items carry an id in the chapter.
  std::unordered_set<std::int64_t> linked_positions;

  std::unordered_map<std::string, EntityRecord> resource_index;
  bool resources_indexed = false;
  // Resource name -> the asset path chapters name it by: the name with the
  // extension of its format, so that the written file is known by its type.
  std::unordered_map<std::string, std::string> resource_paths;
  // Resource names (and asset paths) whose location names media the book holds.
  std::unordered_set<std::string> resources_with_media;
  std::unordered_map<std::string, EntityRecord> media_index;  // bcRawMedia by the text of its id
  bool media_indexed = false;

  // One content list: where in the file the text of each of its string
  // elements lies. Only the places are kept; a text is read when a chapter
  // asks for it, so the book's text is not held beside its chapters.
  struct TextPlace {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
  };
  struct ContentList {
    std::vector<TextPlace> texts;
  };
  std::unordered_map<std::string, ContentList> content_cache;
  bool contents_indexed = false;
  std::string text_read;  // the text content_text last gave

  std::unordered_map<std::string, std::string> anchor_uris;
  std::unordered_map<std::string, std::int64_t> anchor_positions;  // anchor name -> position id
  bool anchors_indexed = false;
  std::unordered_map<std::string, pellix::kfx::style_schema::StyleFields> styles;
  bool styles_indexed = false;
};

Result<std::unique_ptr<KfxImporter>> parse(io::ByteSource source);
Result<std::unique_ptr<KfxImporter>> open(const std::filesystem::path& path);

// The book records, run in this order by parse.
Status read_metadata(KfxImporter& importer);
Status read_navigation(KfxImporter& importer);
void index_sections(KfxImporter& importer);
void build_reading_order(KfxImporter& importer);
// Navigation targets ("#id" or "#id:offset") rewritten to the chapter that
// holds the position; the positions linked to are remembered.
void resolve_navigation_targets(KfxImporter& importer);

Result<EntityRecord> resolve_section(const KfxImporter& importer, const std::string& section);
// The text at `index` of the named content list (valid UTF-8; a view valid
// until the next call); the lists are indexed once.
std::optional<std::string_view> content_text(KfxImporter& importer, std::string_view name, std::int64_t index);
// The href of a position: its chapter's source with the item's id; none when
// no chapter holds it.
std::optional<std::string> position_href(const KfxImporter& importer, std::int64_t position);
// The id an item with this position carries in its chapter.
std::string position_anchor(std::int64_t position);

// The resource index: each external resource by its location, its name and
// its asset path.
void index_resources(KfxImporter& importer);
// The asset path of a resource name (the name itself when it has no known format).
std::string asset_path(const KfxImporter& importer, std::string_view resource_name);
// Whether a resource name leads to media the book holds.
bool has_media(const KfxImporter& importer, std::string_view resource_name);

// The chapter loader's two indexes, built on first use.
void index_anchors(KfxImporter& importer);
void index_styles(KfxImporter& importer);

}  // namespace pellix::import::kfx
