/*
 * Reads a KFX book as a set of typed entities that refer to each other by name. Opening it loads
 * the entity list and the local symbols, then the metadata, the navigation and the resource index,
 * and last the reading order that gives chapters their ids. Chapters are converted on request,
 * against a text budget for the whole book, and an unreadable section becomes a notice with a
 * warning. Assets are found either by entity number or through two indexes, from a resource to its
 * location and from there to the media.
 */
#include "import/kfx_importer.hpp"

#include <charconv>

#include "compiler/optimizer.hpp"
#include "import/openers.hpp"
#include "kfx/ids.hpp"
#include "kfx/storyline.hpp"
#include "util/text_decode.hpp"

namespace pellix::import::kfx {

namespace sym = pellix::kfx::sym;
namespace container = pellix::kfx::container;
using pellix::kfx::symbols::text_of;

namespace {

// "#1234" or "#+1234": an entity id.
std::optional<std::uint32_t> entity_number(std::string_view s) {
  if (!s.starts_with('#')) return std::nullopt;
  s.remove_prefix(1);
  // The plus sign is removed by hand because from_chars does not accept one.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole rest must be digits and fit 32 bits: "#12" gives 12, while "#12a" and "#4294967296"
  // give nothing.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The file extension of an external resource's format.
std::string_view extension_of(const pellix::kfx::ion::IonValue& resource) {
  // The format symbol is asked first. A symbol that is not listed falls through to the MIME type,
  // and an empty result means that no extension is added.
  if (const auto* f = resource.field(161); f && f->is_symbol()) {
    switch (f->symbol) {
      case 284: return "png";
      case 285: return "jpg";
      case 286: return "gif";
      case 599: return "bmp";
      case 600: return "tiff";
      default: break;
    }
  }
  if (const auto* m = resource.field(162); m && m->is_string()) {
    const std::string& t = m->bytes;
    if (t == "image/jpeg") return "jpg";
    if (t == "image/png") return "png";
    if (t == "image/gif") return "gif";
    if (t == "image/svg+xml") return "svg";
    if (t == "image/webp") return "webp";
  }
  return {};
}

}  // namespace

// Every raw-media entity by the text of its id: what a resource's location
// names. Media that a cut-short file no longer holds whole is left out.
void index_media(KfxImporter& b) {
  if (b.media_indexed) return;
  const std::uint64_t size = b.source.len();
  // The offset is tested before the subtraction, so the unsigned difference cannot wrap. In a file
  // of 1000 bytes, an entity at 900 with length 200 is left out, since only 100 bytes remain. Of
  // two entities with the same name, the first is kept.
  for (const auto& e : b.entities)
    if (e.entity_type == sym::bc_raw_media && e.offset <= size && e.length <= size - e.offset)
      if (auto name = pellix::kfx::symbols::text_of_id(e.id, b.local_symbols))
        b.media_index.try_emplace(std::string(*name), e);
  b.media_indexed = true;
}

void index_resources(KfxImporter& b) {
  if (b.resources_indexed) return;
  // The media index must be ready first, because each resource's location is looked up in it
  // below.
  index_media(b);
  for (const auto& e : b.entities) {
    if (e.entity_type != sym::external_resource) continue;
    auto v = container::read_entity_value(b.source, e);
    // One unreadable resource is passed over, so it does not cost the book its other resources.
    if (!v || !v->is_struct()) continue;
    const auto* loc = v->field(sym::location);
    std::string location = loc && loc->is_string() ? loc->bytes : std::string();
    auto name_view = text_of(v->field(sym::resource_name), b.local_symbols);
    std::string name = name_view ? std::string(*name_view) : std::string();
    const bool media = !location.empty() && b.media_index.contains(location);
    // A resource is reachable by its location as well as by its name. Here a later entity replaces
    // an earlier one, the reverse of the media index.
    if (!location.empty()) b.resource_index.insert_or_assign(location, e);
    if (!name.empty() && name != location) b.resource_index.insert_or_assign(name, e);
    if (media) {
      b.resources_with_media.insert(location);
      if (!name.empty()) b.resources_with_media.insert(name);
    } else if (!name.empty()) {
      b.resources_with_media.erase(name);  // a later resource of the name decides
    }
    const auto ext = extension_of(*v);
    // A resource "cover" in JPEG format is also indexed as "cover.jpg", and the path table leads
    // from the first to the second. A name that already ends in the extension needs no second key.
    if (!name.empty() && !ext.empty() && !name.ends_with("." + std::string(ext))) {
      std::string path = name + "." + std::string(ext);
      b.resource_index.insert_or_assign(path, e);
      b.resource_paths.insert_or_assign(name, std::move(path));
    }
  }
  b.resources_indexed = true;
}

std::string asset_path(const KfxImporter& b, std::string_view name) {
  auto it = b.resource_paths.find(std::string(name));
  // A name without an entry is its own path. The table is filled by indexing the resources, so
  // that has to come first.
  return it == b.resource_paths.end() ? std::string(name) : it->second;
}

bool has_media(const KfxImporter& b, std::string_view name) {
  const std::string key(name);
  // A name that no resource bears may still be the name of raw media. A known resource without
  // media answers no, even if some media has the same name.
  return b.resources_with_media.contains(key) || (!b.resource_index.contains(key) && b.media_index.contains(key));
}

TextLimits TextLimits::for_file_size(std::uint64_t size) {
  constexpr std::uint64_t kChapterFloor = 32ull << 20, kBookFloor = 128ull << 20;
  constexpr std::uint64_t kChapterFactor = 8, kBookFactor = 16;
  // The cap keeps the products far below 64-bit overflow. The floors rule small files: 1 MiB gets
  // 32 MiB a chapter and 128 MiB a book, while 10 MiB gets 80 and 160.
  const std::uint64_t capped = std::min<std::uint64_t>(size, std::uint64_t{1} << 40);
  return {std::max(kChapterFloor, capped * kChapterFactor), std::max(kBookFloor, capped * kBookFactor)};
}

Result<std::unique_ptr<KfxImporter>> parse(io::ByteSource source) {
  auto c = container::open_container(source);
  if (!c) return std::unexpected(std::move(c.error()));
  auto book = std::make_unique<KfxImporter>(std::move(source));
  // The size is asked of the book's own source, because the parameter has been moved from by now.
  book->text_limits = TextLimits::for_file_size(book->source.len());
  book->header_length = c->header_length;
  book->entities = std::move(c->entities);
  book->local_symbols = std::move(c->local_symbols);
  if (auto s = read_metadata(*book); !s) return std::unexpected(std::move(s.error()));
  if (auto s = read_navigation(*book); !s) return std::unexpected(std::move(s.error()));
  // Resources are indexed now: the cover is named by its asset path.
  index_resources(*book);
  if (book->meta.cover_image) book->meta.cover_image = asset_path(*book, *book->meta.cover_image);
  // The order matters: the chapter list is tested only after the reading order is built, and
  // navigation targets are resolved once the chapters are known.
  index_sections(*book);
  build_reading_order(*book);
  if (book->chapter_sections.empty())
    return std::unexpected(Error::invalid_data("The book has nothing to read: its reading order names no section"));
  resolve_navigation_targets(*book);
  return book;
}

Result<std::unique_ptr<KfxImporter>> open(const std::filesystem::path& path) {
  auto source = io::ByteSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return parse(std::move(*source));
}

namespace {

// What stands in a chapter whose section the book cannot give: a short
// notice, so that the rest of the book is still read.
ir::Chapter notice_chapter() {
  ir::Chapter c;
  // New nodes are addressed by index, which stays good when a later push makes the node list grow.
  // Node 0 serves as the root.
  const auto p = c.push_node(ir::Role::Paragraph, 0, 0, 0);
  c.append_child(0, p);
  auto [start, len] = c.push_text("This part of the book could not be read.");
  const auto t = c.push_node(ir::Role::Text, 0, 0, p);
  c.nodes[t].text_start = start;
  c.nodes[t].text_len = len;
  c.append_child(p, t);
  return c;
}

}  // namespace

Result<ir::Chapter> KfxImporter::load_chapter(ChapterId id) {
  index_anchors(*this);
  index_styles(*this);
  if (id >= chapter_sections.size()) return std::unexpected(Error::not_found("Chapter not found"));
  // A section that cannot be found and one that cannot be read end up in the same result, so a
  // single branch handles both.
  auto record = resolve_section(*this, chapter_sections[id]);
  auto storyline = record ? container::read_entity_value(source, *record)
                          : Result<pellix::kfx::ion::IonValue>(std::unexpected(std::move(record.error())));
  if (!storyline) {
    std::string message = storyline.error().message;
    // A read error does not say which section it concerns, so the name is added; a lookup error is
    // used as it is.
    if (record) message = "Could not read section " + chapter_sections[id] + ": " + message;
    // Ids start at 0 but the warning counts from 1, so id 4 is reported as chapter 5. The notice
    // is returned as a success and leaves the text totals alone.
    warnings.push_back("Left out chapter " + std::to_string(id + 1) + ": " + message);
    return notice_chapter();
  }
  // A chapter built again replaces its earlier count in the book's total.
  const auto before = chapter_text.find(id);
  // With a book limit of 128 MiB, 100 used and 10 of them by this chapter's earlier load, the
  // others hold 90 and the room is 38. If the new text takes 12, the total becomes 102.
  const std::uint64_t others = book_text - (before == chapter_text.end() ? 0 : before->second);
  const std::uint64_t room = text_limits.book > others ? text_limits.book - others : 0;
  auto chapter = pellix::kfx::storyline::convert_section(*storyline, *this, id, room);
  // A section that was read but fails to convert is an error for the caller, not a notice.
  if (!chapter) return std::unexpected(std::move(chapter.error()));
  // The count is taken before the optimizer runs, so the budget measures the text as converted.
  chapter_text[id] = chapter->text.size();
  book_text = others + chapter->text.size();
  compiler::optimizer::optimize(*chapter);
  // Every chapter of a book is held until the book is written.
  chapter->compact();
  return chapter;
}

std::optional<std::string_view> KfxImporter::source_id(ChapterId id) const {
  if (id >= chapter_sections.size()) return std::nullopt;
  return std::string_view(chapter_sections[id]);
}

Result<Bytes> KfxImporter::load_raw(ChapterId id) {
  if (id >= chapter_sections.size()) return std::unexpected(Error::not_found("Chapter not found"));
  auto record = resolve_section(*this, chapter_sections[id]);
  // Raw reads have no notice to fall back on: a section that cannot be resolved is returned as an
  // error.
  if (!record) return std::unexpected(std::move(record.error()));
  return container::read_entity_bytes(source, *record);
}

std::vector<std::filesystem::path> KfxImporter::list_assets() const {
  std::vector<std::filesystem::path> out;
  for (const auto& e : entities)
    if (e.entity_type == sym::bc_raw_media) out.emplace_back("#" + std::to_string(e.id));
  return out;
}

Result<Bytes> KfxImporter::load_asset(const std::filesystem::path& path) {
  const std::string text = util::decode_utf8_lossy(path.native());
  if (text.starts_with('#')) {
    // A path that starts with "#" is never tried as a resource name. The first entity with the
    // number is returned, whatever its type.
    if (auto n = entity_number(text))
      for (const auto& e : entities)
        if (e.id == *n) return container::read_entity_bytes(source, e);
    return std::unexpected(Error::not_found("Entity not found"));
  }
  // Both maps used below are filled here; if they already are, the call returns at once.
  index_resources(*this);
  // A resource's media is the raw-media entity that its location names; the
  // resource entity itself only describes it.
  std::string location = text;
  // A resource match comes first, and its location replaces the requested name. Without one, the
  // name must itself be a media key and is used unchanged.
  if (auto it = resource_index.find(text); it != resource_index.end()) {
    auto v = container::read_entity_value(source, it->second);
    if (!v) return std::unexpected(std::move(v.error()));
    const auto* loc = v->field(sym::location);
    if (!loc || !loc->is_string()) return std::unexpected(Error::not_found("Asset has no media: " + text));
    location = loc->bytes;
  } else if (!media_index.contains(text)) {
    return std::unexpected(Error::not_found("Asset not found"));
  }
  auto media = media_index.find(location);
  // This is reached when a resource names media that is absent or was left out of the index as
  // incomplete.
  if (media == media_index.end()) return std::unexpected(Error::not_found("Asset has no media: " + text));
  return container::read_entity_bytes(source, media->second);
}

}  // namespace pellix::import::kfx

namespace pellix::import {

Result<std::unique_ptr<Importer>> open_kfx(const std::filesystem::path& path) {
  auto r = kfx::open(path);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::unique_ptr<Importer>(std::move(*r));
}

}  // namespace pellix::import
