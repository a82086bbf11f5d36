/*
 * Extracts descriptive metadata and a cover image from an EPUB. Both readers start in
 * open_package, which follows META-INF/container.xml to the package document and returns that text
 * with the open archive. Each then makes its own forward pass over the XML: read_metadata fills
 * fields as text arrives, while read_cover collects candidates and picks one after the loop.
 * Nothing is kept between calls, so asking for both opens the book twice.
 */
#include "library/epub.hpp"

#include <array>
#include <map>
#include <vector>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "pellix/epub_archive.hpp"
#include "pellix/xml_pull.hpp"

namespace library::epub {

namespace {

using pellix::epub::EpubArchive;
using pellix::epub::parser::XmlEvent;
using pellix::epub::parser::XmlPull;

// `document` stays empty when `path` is none, so both readers test `path` before they parse.
struct Package {
  EpubArchive zip;
  std::optional<std::string> path;  // none: the container names no package
  std::string document;
};

core::Result<std::string> read_text(const EpubArchive& zip, const std::string& name, size_t cap) {
  auto data = zip.read(name, cap);
  if (!data) return core::fail(data.error().message);
  if (!core::text::is_valid_utf8(*data)) return core::fail("stream did not contain valid UTF-8");
  return std::move(*data);
}

// True for an entry name that stays inside the archive's tree: not empty, not
// absolute, no backslash, no "." or ".." segment.
bool is_contained_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string_view seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// A relative reference joined to `folder` (empty, or ending in "/") with its
// "." and ".." segments resolved, as a URL is; none when it climbs above the
// archive's root.
std::optional<std::string> resolve_entry_name(std::string_view folder, std::string_view reference) {
  const std::string joined = std::string(folder) + std::string(reference);
  // These views point into `joined`, which must stay alive and unchanged until `out` is built.
  std::vector<std::string_view> kept;
  const std::string_view path = joined;
  // With folder "OEBPS/text/" and reference "../images/c.jpg", OEBPS and text are kept, ".." pops
  // text, and the result is "OEBPS/images/c.jpg".
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    if (seg == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (seg != ".") {
      // An empty segment is kept, so with an empty folder "/a.jpg" comes out unchanged and is left
      // for is_contained_entry_name to refuse.
      kept.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out.append(kept[i]);
  }
  return out;
}

core::Result<Package> open_package(const std::filesystem::path& path) {
  auto zip = EpubArchive::open(path);
  if (!zip) return core::fail(zip.error().message);
  auto container = read_text(*zip, "META-INF/container.xml", kMaxContainerBytes);
  if (!container) return core::fail(container.error());
  // A container that names no package (or cannot be read) leaves the book
  // without metadata; it is not an error.
  auto named = pellix::epub::package_path(*container);
  // `zip` is moved from here on; later reads must go through pkg.zip.
  Package pkg{std::move(*zip), named ? std::optional<std::string>(std::move(*named)) : std::nullopt, {}};
  if (!pkg.path) return pkg;
  // Entry names that climb out of the archive's tree are never looked up.
  if (!is_contained_entry_name(*pkg.path)) return core::fail("invalid package path: " + *pkg.path);
  auto doc = read_text(pkg.zip, *pkg.path, kMaxPackageBytes);
  if (!doc) return core::fail(doc.error());
  pkg.document = std::move(*doc);
  return pkg;
}

// Tokens are compared whole and with case: "nav cover-image" matches on its second token, while
// "cover-image-2" does not.
bool has_cover_image_property(std::string_view props) {
  // Split at Unicode white space.
  size_t i = 0;
  while (i < props.size()) {
    size_t j = i;
    while (j < props.size() && !(props[j] == ' ' || (props[j] >= '\t' && props[j] <= '\r'))) ++j;
    std::string_view token = core::text::trim_white_space(props.substr(i, j - i));
    if (token == "cover-image") return true;
    i = j + 1;
  }
  return false;
}

struct Candidate {
  std::string href;
  std::optional<std::string> media_type;
};

// Looks at the last path segment alone, so "v1.2/cover" has no extension. Neither ".jpg" nor
// "cover." has one, while "images/Cover.JPG" gives "jpg".
std::optional<std::string> href_extension(std::string_view href) {
  size_t slash = href.rfind('/');
  std::string_view name = slash == std::string_view::npos ? href : href.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext = core::text::ascii_lower(name.substr(dot + 1));
  if (ext.empty() || !core::text::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

}  // namespace

std::string EpubMetadata::to_json() const {
  core::json::Writer w;
  w.begin_object();
  w.key("title").opt_str(title);
  w.key("author").opt_str(author);
  w.key("language").opt_str(language);
  w.key("identifier").opt_str(identifier);
  w.key("publisher").opt_str(publisher);
  w.end_object();
  return w.take();
}

core::Result<EpubMetadata> read_metadata(const std::filesystem::path& path) {
  auto pkg = open_package(path);
  if (!pkg) return core::fail(pkg.error());
  EpubMetadata md;
  if (!pkg->path) return md;
  struct FieldName {
    const char* plain;
    const char* dc;
    std::optional<std::string> EpubMetadata::*field;
  };
  static constexpr std::array<FieldName, 5> kFields = {{
      {"title", "dc:title", &EpubMetadata::title},
      {"creator", "dc:creator", &EpubMetadata::author},
      {"language", "dc:language", &EpubMetadata::language},
      {"identifier", "dc:identifier", &EpubMetadata::identifier},
      {"publisher", "dc:publisher", &EpubMetadata::publisher},
  }};
  int active = -1;  // the field whose element was just opened
  XmlPull xml(pkg->document);
  while (true) {
    auto ev = xml.next();
    // A parse error ends the loop like the end of the document, so fields found before it are
    // still returned.
    if (!ev || *ev == XmlEvent::Eof) break;
    switch (*ev) {
      case XmlEvent::Start:
        // Any opening tag drops the previous field, so text in an unlisted child is not taken for
        // its parent. The child's closing tag leaves it dropped, so text after the child is
        // ignored too.
        active = -1;
        for (size_t i = 0; i < kFields.size(); ++i) {
          if (xml.name() == kFields[i].plain || xml.name() == kFields[i].dc) active = static_cast<int>(i);
        }
        break;
      case XmlEvent::End:
        active = -1;
        break;
      case XmlEvent::Text:
        if (active >= 0) {
          auto& slot = md.*(kFields[static_cast<size_t>(active)].field);
          std::string_view t = core::text::trim_white_space(xml.text());
          // The first non-blank text wins: with two dc:creator elements, the second is ignored.
          if (!slot && !t.empty()) slot = std::string(t);
        }
        break;
      default:
        break;
    }
  }
  return md;
}

core::Result<std::optional<Cover>> read_cover(const std::filesystem::path& path) {
  auto pkg = open_package(path);
  if (!pkg) return core::fail(pkg.error());
  if (!pkg->path) return std::optional<Cover>{};

  // Filled from the whole document before it is searched, because the meta element naming an id
  // can come before the item with that id. A repeated id keeps the last item.
  std::map<std::string, Candidate> manifest;
  std::optional<std::string> meta_cover_id;
  std::optional<Candidate> by_property;
  std::optional<Candidate> by_name;
  XmlPull xml(pkg->document);
  while (true) {
    auto ev = xml.next();
    if (!ev || *ev == XmlEvent::Eof) break;
    if (*ev != XmlEvent::Start && *ev != XmlEvent::Empty) continue;
    if (xml.name() == "item") {
      auto id = xml.attribute("id");
      auto href = xml.attribute("href");
      if (!id || !href) continue;
      auto media = xml.attribute("media-type");
      auto props = xml.attribute("properties");
      Candidate c{*href, media};
      // A later item with the property replaces an earlier one, whereas by_name keeps its first
      // match. Both copy `c`, so they must come before the move into the manifest.
      if (props && has_cover_image_property(*props)) by_property = c;
      if (!by_name && media && media->starts_with("image/") &&
          core::text::ascii_lower(*href).find("cover") != std::string::npos) {
        by_name = c;
      }
      manifest[*id] = std::move(c);
    } else if (xml.name() == "meta") {
      auto name = xml.attribute("name");
      if (name && *name == "cover") meta_cover_id = xml.attribute("content");
    }
  }

  // The id from the cover meta element goes first, then the property, then the file name. An id
  // absent from the manifest falls through to the next choice.
  std::optional<Candidate> chosen;
  if (meta_cover_id) {
    if (auto it = manifest.find(*meta_cover_id); it != manifest.end()) chosen = it->second;
  }
  if (!chosen) chosen = by_property;
  if (!chosen) chosen = by_name;
  if (!chosen) return std::optional<Cover>{};

  std::string href = chosen->href;
  // Three characters become one, so the search resumes at p + 1, just past the new space:
  // "my%20cover.jpg" becomes "my cover.jpg".
  for (size_t p = href.find("%20"); p != std::string::npos; p = href.find("%20", p + 1)) href.replace(p, 3, " ");
  const std::string& pkg_path = *pkg->path;
  // The folder keeps its slash, as resolve_entry_name joins by plain concatenation:
  // "OEBPS/content.opf" gives "OEBPS/", and a package at the root gives an empty folder.
  const size_t slash = pkg_path.rfind('/');
  // The href is relative to the package document's folder and may climb
  // out of it ("../images/cover.jpg"), though never out of the archive.
  const auto entry = resolve_entry_name(slash == std::string::npos ? std::string() : pkg_path.substr(0, slash + 1), href);
  if (!entry || !is_contained_entry_name(*entry)) return std::optional<Cover>{};
  // The declared size is tested before inflating: above 32 MiB, or with no size to be had, the
  // book counts as having no cover. A failure in the read that follows is an error instead.
  auto size = pkg->zip.declared_size(*entry);
  if (!size || *size > kMaxCoverBytes) return std::optional<Cover>{};
  auto bytes = pkg->zip.read(*entry, kMaxCoverBytes);
  if (!bytes) return core::fail(bytes.error().message);
  // Upholds the rule that Cover::bytes is never empty, which write_cover asserts.
  if (bytes->empty()) return std::optional<Cover>{};
  // The extension is not limited to image types here: "cover.xhtml" gives "xhtml", which
  // write_cover then answers with none.
  auto ext = cover_extension(href_extension(href), chosen->media_type);
  return std::optional<Cover>(Cover{std::move(*bytes), ext.value_or("jpg")});
}

std::optional<std::string> cover_extension(const std::optional<std::string>& path_extension,
                                           const std::optional<std::string>& media_type) {
  // The path wins over a conflicting type: "png" with "image/jpeg" stays "png".
  if (path_extension) return path_extension;
  if (!media_type) return std::nullopt;
  if (*media_type == "image/jpeg" || *media_type == "image/jpg") return "jpg";
  if (*media_type == "image/png") return "png";
  if (*media_type == "image/gif") return "gif";
  if (*media_type == "image/webp") return "webp";
  return std::nullopt;
}

}  // namespace library::epub
