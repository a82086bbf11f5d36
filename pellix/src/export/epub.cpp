#include "export/epub.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "export/chapter_doctype.hpp"
#include "export/chapter_repair.hpp"
#include "export/chapters.hpp"
#include "export/package.hpp"
#include "export/package_epub2.hpp"
#include "export/paths.hpp"
#include "export/toc_labels.hpp"
#include "export/zip_writer.hpp"

namespace pellix::export_::epub {

namespace {

constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

constexpr std::string_view kUntitled = "Untitled";

// Paths that belong to the archive's own structure, never copied as assets.
bool structural(std::string_view name) { return name == "mimetype" || name == "META-INF" || name.starts_with("META-INF/"); }

// "2024-01-01T00:00:00Z": the only form the package's modification date may take.
bool valid_modified(std::string_view s) {
  if (s.size() != 20) return false;
  const char* pattern = "dddd-dd-ddTdd:dd:ddZ";
  for (std::size_t i = 0; i < 20; ++i) {
    if (pattern[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != pattern[i]) return false;
  }
  return true;
}

// "2024-01-01".
bool plain_date(std::string_view s) {
  return s.size() == 10 && valid_modified(std::string(s) + "T00:00:00Z");
}

// A language tag as BCP 47 shapes it: letters, digits and hyphens.
bool valid_language(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.back() == '-') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string lossy_text(const std::filesystem::path& p) {
  std::string s = p.string();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Entry names handed out so far. A taken name gets the first free suffix
// ("name.ext" -> "name-2.ext"); the search for a name resumes where the last
// one for it stopped, so many chapters of one name cost no more than one each.
class EntryNames {
 public:
  explicit EntryNames(std::initializer_list<std::string> reserved) : taken_(reserved) {}
  bool taken(const std::string& name) const { return taken_.count(name) != 0; }
  void take(const std::string& name) { taken_.insert(name); }
  std::string unique(const std::string& name) {
    if (!taken(name)) return name;
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
    for (unsigned& n = next_suffix_.try_emplace(name, 2).first->second;; ++n) {
      std::string candidate = name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
      if (!taken(candidate)) return candidate;
    }
  }

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, unsigned> next_suffix_;
};

// The manifest of one export and the archive it goes into, filled by either
// path. Each chapter and asset is compressed into the archive as soon as it is
// taken from the book and its bytes released; the package documents, which
// describe all of them, are written last but placed before them.
struct Package {
  explicit Package(const ExportOptions& options) : level(options.deflate_level.value_or(6)) {}

  Metadata meta;  // with the identifier, title, language and date the package needs
  std::vector<ManifestItem> items;
  std::vector<std::string> spine_ids;
  std::vector<TocEntry> toc;
  std::vector<Landmark> landmarks;  // only those whose target is a written document
  std::uint32_t level;
  ZipWriter zip;
  // Chapters copied from XHTML 1.x sources go into an EPUB 2 package (no
  // navigation document): an EPUB 3 package refuses their document type.
  bool epub2 = false;

  // The archive's first entry, stored. The container document follows it
  // but is written with the package documents: nothing is compressed (and
  // no compressor allocated) before the book gives its first chapter.
  Status start() {
    if (auto s = zip.status(); !s) return s;
    return zip.add("mimetype", std::string("application/epub+zip"), false, 0);
  }
  // `name` is inside OEBPS/.
  template <class Data>
  Status add(const std::string& name, Data data) {
    return zip.add("OEBPS/" + name, std::move(data), true, level);
  }
};

// Copies a table of contents with each href passed through `rewrite`, walking
// with an explicit stack so that any depth is safe.
template <class F>
std::vector<TocEntry> map_toc(std::span<const TocEntry> src, F rewrite) {
  std::vector<TocEntry> out;
  struct Job {
    std::span<const TocEntry> from;
    std::vector<TocEntry>* to;
  };
  std::vector<Job> jobs{{src, &out}};
  while (!jobs.empty()) {
    Job j = jobs.back();
    jobs.pop_back();
    j.to->reserve(j.from.size());  // pointers to the new entries stay valid
    for (const auto& e : j.from) {
      TocEntry copy;
      copy.play_order = e.play_order;
      copy.title = e.title;
      copy.href = rewrite(e.href);
      j.to->push_back(std::move(copy));
    }
    for (std::size_t i = 0; i < j.from.size(); ++i)
      if (!j.from[i].children.empty()) jobs.push_back({j.from[i].children, &(*j.to)[i].children});
  }
  return out;
}

// The landmarks whose targets `rewrite` finds among the written documents,
// with their hrefs in the written book; the others would be dead links.
template <class F>
std::vector<Landmark> map_landmarks(std::span<const Landmark> src, F rewrite) {
  std::vector<Landmark> out;
  for (const auto& l : src)
    if (auto href = rewrite(l.href)) out.push_back({l.kind, l.title, std::move(*href)});
  return out;
}

void prepare_metadata(Package& pkg, StableUuid& uid) {
  auto& m = pkg.meta;
  if (m.title.find_first_not_of(" \t\r\n") == std::string::npos) m.title = kUntitled;
  if (!valid_language(m.language)) m.language = "en";
  // A plain date is that day's start; any other form is left out.
  if (m.modified_date && plain_date(*m.modified_date)) *m.modified_date += "T00:00:00Z";
  if (m.modified_date && !valid_modified(*m.modified_date)) m.modified_date.reset();
  if (m.identifier.find_first_not_of(" \t\r\n") == std::string::npos) {
    uid.add(m.title);
    for (const auto& a : m.authors) uid.add(a);
    m.identifier = uid.urn();
  }
}

// Labels that head nothing are dropped; an empty table of contents then gets
// one entry, the book's start.
void ensure_toc(Package& pkg, const std::string& first_chapter) {
  drop_empty_labels(pkg.toc);
  if (pkg.toc.empty() && !first_chapter.empty()) pkg.toc.emplace_back(pkg.meta.title, first_chapter);
}

// Writes the container and package documents after the mimetype entry, ahead
// of the chapters and assets already added, then the whole archive into `sink`.
Status write_archive(Package& pkg, std::ostream& sink) {
  // The navigation document comes first among the items.
  if (!pkg.epub2)
    pkg.items.insert(pkg.items.begin(), ManifestItem{"nav", "OEBPS/nav.xhtml", "application/xhtml+xml", "nav"});
  constexpr std::size_t kAfterMimetype = 1;
  std::size_t at = kAfterMimetype;
  if (auto s = pkg.zip.add_at(at++, "META-INF/container.xml", std::string(kContainer), true, pkg.level); !s) return s;
  std::string opf = pkg.epub2 ? write_opf_epub2(pkg.meta, pkg.items, pkg.spine_ids, pkg.landmarks)
                              : write_opf(pkg.meta, pkg.items, pkg.spine_ids);
  if (auto s = pkg.zip.add_at(at++, "OEBPS/content.opf", std::move(opf), true, pkg.level); !s) return s;
  if (auto s = pkg.zip.add_at(at++, "OEBPS/toc.ncx", write_ncx(pkg.meta, pkg.toc), true, pkg.level); !s) return s;
  if (!pkg.epub2)
    if (auto s = pkg.zip.add_at(at++, "OEBPS/nav.xhtml", write_nav(pkg.meta, pkg.toc, pkg.landmarks), true, pkg.level); !s) return s;
  return pkg.zip.finish(sink);
}

std::string media_type_of(const std::string& name, const Bytes& bytes) {
  std::string type = media_type_for(name);
  if (type == "application/octet-stream")
    if (auto sniffed = sniff_media_type(bytes)) type = *sniffed;
  return type;
}

void mark_cover(Package& pkg, const std::optional<std::string>& cover) {
  if (!cover) return;
  std::string want = "OEBPS/" + normalize_path(*cover);
  for (auto& item : pkg.items)
    if (item.href == want && item.media_type.starts_with("image/")) {
      item.properties = "cover-image";
      return;
    }
}

// The manifest properties a copied content document needs: "svg" and
// "mathml" when it holds such elements (unprefixed, as the importers write).
std::optional<std::string> content_properties(const Bytes& doc) {
  std::string_view s(reinterpret_cast<const char*>(doc.data()), doc.size());
  auto holds = [&](std::string_view tag) {
    for (auto at = s.find(tag); at != std::string_view::npos; at = s.find(tag, at + 1)) {
      const std::size_t after = at + tag.size();
      if (after < s.size() && (s[after] == '>' || s[after] == '/' || s[after] == ' ' || s[after] == '\t' ||
                               s[after] == '\n' || s[after] == '\r'))
        return true;
    }
    return false;
  };
  std::string props;
  if (holds("<svg")) props = "svg";
  if (holds("<math")) props += props.empty() ? "mathml" : " mathml";
  if (props.empty()) return std::nullopt;
  return props;
}

Status pass_through(const ExportOptions& options, Book& book, std::ostream& sink) {
  Package pkg(options);
  if (auto s = pkg.start(); !s) return s;
  pkg.meta = book.metadata();
  StableUuid uid;
  std::vector<SpineItem> spine(book.spine().begin(), book.spine().end());
  EntryNames names{"content.opf", "toc.ncx", "nav.xhtml"};
  std::unordered_set<ChapterId> chapters_written;
  std::unordered_set<std::string> sources_written;  // normalised source paths
  std::string first_chapter;
  bool xhtml1 = false;  // some chapter declares an XHTML 1.x document type
  bool html5 = false;   // some chapter declares the HTML document type

  // The book's documents by archive path, so that a repaired chapter keeps
  // its links to them.
  auto assets = book.list_assets();
  std::unordered_set<std::string> documents;
  for (const auto& a : assets) documents.insert(normalize_path(lossy_text(a)));
  for (const auto& item : spine)
    if (auto source = book.source_id(item.id)) documents.insert(normalize_path(*source));
  const std::string title = pkg.meta.title.find_first_not_of(" \t\r\n") == std::string::npos
                                ? std::string(kUntitled)
                                : pkg.meta.title;

  for (std::size_t i = 0; i < spine.size(); ++i) {
    ChapterId id = spine[i].id;
    // A document the spine lists again (the same chapter, or the same
    // source path) is written and listed once, at its first place: a
    // package may list an item in its spine only once.
    if (!chapters_written.insert(id).second) continue;
    auto source = book.source_id(id);
    std::string name = source ? normalize_path(*source) : std::string();
    if (!usable_entry_name(name) || structural(name)) {
      name = "unknown.xhtml";
    } else if (!sources_written.insert(name).second) {
      continue;
    }
    name = names.unique(name);
    auto loaded = book.load_raw(id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const std::string folder(folder_of(name));
    mobi::DocumentLinkCheck known = [&](std::string_view href) {
      return documents.count(resolve(folder, percent_decode(split_reference(href).path))) > 0;
    };
    auto raw = copyable_or_repaired(std::move(*loaded), title, known);
    if (!raw)
      return std::unexpected(Error::invalid_data("Chapter " + name + " is not well-formed XHTML and could not be repaired: " +
                                                 raw.error().message));
    ChapterDoctype doctype = chapter_doctype(*raw);
    xhtml1 = xhtml1 || doctype == ChapterDoctype::Xhtml1;
    html5 = html5 || doctype == ChapterDoctype::Html5;
    uid.add(name);
    uid.add(*raw);
    names.take(name);
    if (first_chapter.empty()) first_chapter = name;
    std::string item_id = "chapter_" + std::to_string(i);
    pkg.items.push_back({item_id, "OEBPS/" + name, "application/xhtml+xml", content_properties(*raw)});
    pkg.spine_ids.push_back(item_id);
    if (auto s = pkg.add(name, std::move(*raw)); !s) return s;
  }

  pkg.epub2 = xhtml1 && !html5;

  for (std::size_t n = 0; n < assets.size(); ++n) {
    std::string path = lossy_text(assets[n]);
    if (path.empty() || path.back() == '/' || path.back() == '\\') continue;  // a folder
    std::string name = normalize_path(path);
    if (!usable_entry_name(name) || structural(name) || names.taken(name)) continue;
    auto bytes = book.load_asset(assets[n]);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    uid.add(name);
    uid.add(*bytes);
    names.take(name);
    pkg.items.push_back({"asset_" + std::to_string(n), "OEBPS/" + name, media_type_of(name, *bytes), std::nullopt});
    if (auto s = pkg.add(name, std::move(*bytes)); !s) return s;
  }

  prepare_metadata(pkg, uid);
  mark_cover(pkg, pkg.meta.cover_image);
  pkg.toc = map_toc(book.toc(), [&](const std::string& href) {
    auto ref = split_reference(href);
    if (ref.path.empty() || has_scheme(href)) return href;
    std::string name = normalize_path(percent_decode(ref.path));
    if (!names.taken(name)) return href;
    return name + std::string(ref.suffix);
  });
  pkg.landmarks = map_landmarks(book.landmarks(), [&](const std::string& href) -> std::optional<std::string> {
    auto ref = split_reference(href);
    if (ref.path.empty() || has_scheme(href)) return std::nullopt;
    std::string name = normalize_path(percent_decode(ref.path));
    if (!sources_written.count(name)) return std::nullopt;
    return name + std::string(ref.suffix);
  });
  ensure_toc(pkg, first_chapter);
  return write_archive(pkg, sink);
}

Status normalized(const ExportOptions& options, Book& book, std::ostream& sink) {
  auto chapters = load_chapters(book);
  if (!chapters) return std::unexpected(std::move(chapters.error()));
  Package pkg(options);
  if (auto s = pkg.start(); !s) return s;
  pkg.meta = book.metadata();
  StableUuid uid;
  std::unordered_set<std::string> taken{"content.opf", "toc.ncx", "nav.xhtml"};
  if (!chapters->stylesheet.empty()) {
    taken.insert("style.css");
    pkg.items.push_back({"stylesheet", "OEBPS/style.css", "text/css", std::nullopt});
    uid.add(chapters->stylesheet);
    // Kept: every chapter written below links it.
    if (auto s = pkg.add("style.css", std::string(chapters->stylesheet)); !s) return s;
  }
  for (std::size_t i = 0; i < chapters->loaded.size(); ++i) {
    std::string name = "chapter_" + std::to_string(i) + ".xhtml";
    std::string item_id = "chapter_" + std::to_string(i);
    taken.insert(name);
    pkg.items.push_back({item_id, "OEBPS/" + name, "application/xhtml+xml", std::nullopt});
    pkg.spine_ids.push_back(item_id);
    std::string xhtml = write_chapter(*chapters, i);
    uid.add(xhtml);
    if (auto s = pkg.add(name, std::move(xhtml)); !s) return s;
  }
  // The cover is kept even when no chapter shows it.
  std::vector<std::string> resources = std::move(chapters->resources);
  if (auto cover = book.metadata().cover_image) {
    std::string c = normalize_path(*cover);
    if (std::find(resources.begin(), resources.end(), c) == resources.end()) resources.push_back(c);
  }
  std::size_t n = 0;
  for (const auto& path : resources) {
    std::string name = normalize_path(path);
    if (!usable_entry_name(name) || structural(name) || taken.count(name)) continue;
    // A resource the book cannot give is left out (and said so); the
    // chapters still load.
    auto bytes = book.load_asset(std::filesystem::path(path));
    if (!bytes) {
      book.warn("Left out " + name + ": " + bytes.error().message);
      continue;
    }
    uid.add(name);
    uid.add(*bytes);
    taken.insert(name);
    pkg.items.push_back({"asset_" + std::to_string(n++), "OEBPS/" + name, media_type_of(name, *bytes), std::nullopt});
    if (auto s = pkg.add(name, std::move(*bytes)); !s) return s;
  }
  prepare_metadata(pkg, uid);
  mark_cover(pkg, pkg.meta.cover_image);
  // The href in the written book of a chapter the book's href names, none
  // when it names no written chapter: a contents entry then keeps its href,
  // a landmark is left out.
  const auto& files = chapters->chapter_files;
  auto written_href = [&](const std::string& href) -> std::optional<std::string> {
    auto ref = split_reference(href);
    if (ref.path.empty() || has_scheme(href)) return std::nullopt;
    auto it = files.find(normalize_path(percent_decode(ref.path)));
    if (it == files.end()) return std::nullopt;
    return it->second + std::string(ref.suffix);
  };
  pkg.toc = map_toc(book.toc(), [&](const std::string& href) { return written_href(href).value_or(href); });
  pkg.landmarks = map_landmarks(book.landmarks(), written_href);
  ensure_toc(pkg, pkg.spine_ids.empty() ? std::string() : "chapter_0.xhtml");
  return write_archive(pkg, sink);
}

}  // namespace

void StableUuid::add(std::string_view bytes) {
  const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13b;
  std::uint64_t n = bytes.size();
  for (int i = 0; i < 8; ++i) {
    h_ ^= static_cast<std::uint8_t>(n >> (8 * i));
    h_ *= prime;
  }
  for (char c : bytes) {
    h_ ^= static_cast<std::uint8_t>(c);
    h_ *= prime;
  }
}

void StableUuid::add(std::span<const std::uint8_t> bytes) {
  add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string StableUuid::urn() const {
  std::uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(h_ >> (8 * (15 - i)));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x80);  // version 8: derived by our own hash
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char buf[64];
  std::snprintf(buf, sizeof buf,
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

Status export_epub(const ExportOptions& options, Book& book, std::ostream& sink) {
  if (book.spine().size() > kMaxSpineLength)
    return std::unexpected(Error::invalid_data("Spine too long: " + std::to_string(book.spine().size()) +
                                               " entries (at most " + std::to_string(kMaxSpineLength) + ")"));
  if (options.normalize || book.requires_normalized_export()) return normalized(options, book, sink);
  return pass_through(options, book, sink);
}

}  // namespace pellix::export_::epub
