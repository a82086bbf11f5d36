/*
 * Builds the EPUB 3 package document, the NCX and the navigation document as strings. write_opf
 * writes the metadata and leaves language, identifier, manifest and spine to helpers that don't
 * depend on the package version. The NCX and the navigation document walk the same
 * table-of-contents tree, each with a stack of sibling lists and positions, so deep nesting
 * doesn't use up the call stack. Book text is escaped as it is appended, and hrefs are
 * percent-encoded before that.
 */
#include "export/package.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "export/escape.hpp"
#include "export/landmarks.hpp"
#include "export/toc_labels.hpp"

namespace pellix::export_::epub {

namespace {

// Indentation of deeply nested tables of contents stops growing here.
constexpr std::size_t kMaxIndent = 64;

// Only value is escaped: callers build id from a fixed prefix and a number, and pass literals for
// property.
void refine(std::string& out, const std::string& id, std::string_view property, std::string_view value) {
  out += "    <meta refines=\"#";
  out += id;
  out += "\" property=\"";
  out += property;
  out += "\">";
  append_xml_escaped(out, value);
  out += "</meta>\n";
}

// A TOC href as a URL: the path part percent-encoded where needed.
void href_attr(std::string& out, std::string_view href) {
  std::string url;
  append_url(url, href);
  append_xml_escaped(out, url);
}

}  // namespace

// 2.0 gives "2" and 2.5 gives "2.5". Whole numbers too large for a long long are clamped to its
// limits.
std::optional<std::string> group_position_text(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  if (v == std::trunc(v)) {
    long long n;
    // As a double this literal rounds to 2^63, the first value a long long can't hold. Casting it
    // or anything larger is undefined, so the test has to come before the cast.
    if (v >= 9223372036854775807.0) {
      n = std::numeric_limits<long long>::max();
    } else if (v <= -9223372036854775808.0) {
      n = std::numeric_limits<long long>::min();
    } else {
      n = static_cast<long long>(v);
    }
    return std::to_string(n);
  }
  // Only fractions get here. The longest, tiny ones near 5e-324, take fewer than 330 characters in
  // fixed notation, so the buffer is large enough.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string write_opf(const Metadata& m, std::span<const ManifestItem> items, std::span<const std::string> spine_ids) {
  std::string out;
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"BookId\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  unsigned counter = 1;
  // One counter serves every prefix, so the ids can't clash: a title, two authors and a
  // contributor get title1, creator2, creator3 and contrib4.
  auto next_id = [&](const char* prefix) { return prefix + std::to_string(counter++); };

  std::string title_id = next_id("title");
  append_xml_line(out, "    <dc:title id=\"" + title_id + "\">", m.title, "</dc:title>\n");
  if (m.title_sort) refine(out, title_id, "file-as", *m.title_sort);
  for (std::size_t i = 0; i < m.authors.size(); ++i) {
    std::string id = next_id("creator");
    append_xml_line(out, "    <dc:creator id=\"" + id + "\">", m.authors[i], "</dc:creator>\n");
    // There is one author sort key for the whole book, and it is attached to the first author.
    if (i == 0 && m.author_sort) refine(out, id, "file-as", *m.author_sort);
  }
  write_language_and_identifier(out, m);
  // EPUB 3 requires a modification time, so a constant fills in when the book has none. Being
  // constant, it doesn't make repeated exports differ.
  append_xml_line(out, "    <meta property=\"dcterms:modified\">",
                  m.modified_date ? std::string_view(*m.modified_date) : "2024-01-01T00:00:00Z", "</meta>\n");
  for (const auto& c : m.contributors) {
    std::string id = next_id("contrib");
    append_xml_line(out, "    <dc:contributor id=\"" + id + "\">", c.name, "</dc:contributor>\n");
    if (c.role) {
      // Written out here because refine has no way to add the scheme attribute.
      out += "    <meta refines=\"#" + id + "\" property=\"role\" scheme=\"marc:relators\">";
      append_xml_escaped(out, *c.role);
      out += "</meta>\n";
    }
    if (c.file_as) refine(out, id, "file-as", *c.file_as);
  }
  if (m.collection) {
    std::string id = next_id("collection");
    append_xml_line(out, "    <meta property=\"belongs-to-collection\" id=\"" + id + "\">", m.collection->name,
                    "</meta>\n");
    if (m.collection->collection_type) refine(out, id, "collection-type", *m.collection->collection_type);
    // A position that is not finite gives no text, and the line is left out.
    if (m.collection->position)
      if (auto pos = group_position_text(*m.collection->position)) refine(out, id, "group-position", *pos);
  }
  if (m.publisher) append_xml_line(out, "    <dc:publisher>", *m.publisher, "</dc:publisher>\n");
  if (m.description) append_xml_line(out, "    <dc:description>", *m.description, "</dc:description>\n");
  for (const auto& s : m.subjects) append_xml_line(out, "    <dc:subject>", s, "</dc:subject>\n");
  if (m.date) append_xml_line(out, "    <dc:date>", *m.date, "</dc:date>\n");
  if (m.rights) append_xml_line(out, "    <dc:rights>", *m.rights, "</dc:rights>\n");
  out += "  </metadata>\n";
  write_manifest_and_spine(out, items, spine_ids, true);
  out += "</package>\n";
  return out;
}

// The id BookId has to match the unique-identifier attribute on the root element of both package
// versions.
void write_language_and_identifier(std::string& out, const Metadata& m) {
  append_xml_line(out, "    <dc:language>", m.language.empty() ? std::string_view("en") : m.language,
                  "</dc:language>\n");
  append_xml_line(out, "    <dc:identifier id=\"BookId\">",
                  m.identifier.empty() ? std::string_view("urn:uuid:00000000-0000-0000-0000-000000000000")
                                       : m.identifier,
                  "</dc:identifier>\n");
}

// The id ncx is fixed here and named by the spine's toc attribute, so no entry of items may use
// it. spine_ids have to be ids from items, in reading order.
void write_manifest_and_spine(std::string& out, std::span<const ManifestItem> items,
                              std::span<const std::string> spine_ids, bool with_properties) {
  out +=
      "  <manifest>\n"
      "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
  for (const auto& item : items) {
    std::string_view href = item.href;
    // Manifest hrefs are relative to the package document, so "OEBPS/images/a b.png" is written as
    // "images/a%20b.png". A name without the prefix is kept whole.
    if (href.starts_with("OEBPS/")) href.remove_prefix(6);
    append_xml_line(out, "    <item id=\"", item.id, "\" href=\"");
    std::string url;
    append_url_path(url, href);
    append_xml_escaped(out, url);
    append_xml_line(out, "\" media-type=\"", item.media_type, "\"");
    if (with_properties && item.properties) append_xml_line(out, " properties=\"", *item.properties, "\"");
    out += "/>\n";
  }
  out +=
      "  </manifest>\n"
      "  <spine toc=\"ncx\">\n";
  for (const auto& id : spine_ids) append_xml_line(out, "    <itemref idref=\"", id, "\"/>\n");
  out += "  </spine>\n";
}

// counter numbers the ids and rises with each entry, while next_order rises only for a new target.
// Starting from 1, entries pointing at a, b and a get ids 1, 2, 3 and play orders 1, 2, 1. Targets
// are remembered for one call only.
void write_nav_points(std::string& out, std::span<const TocEntry> entries, std::uint64_t& counter,
                      std::size_t depth) {
  // Each frame is a list of siblings and the position of the next one; the
  // entry that opened the frame is closed when its list ends.
  struct Frame {
    std::span<const TocEntry> list;
    std::size_t pos;
    std::size_t depth;
  };
  std::vector<Frame> stack{{entries, 0, depth}};
  auto indent = [&](std::size_t d) { out.append(2 * std::min(d, kMaxIndent), ' '); };
  // Entries that point at the same target share its play order; every
  // entry keeps an id of its own.
  std::unordered_map<std::string_view, std::uint64_t> orders;
  std::uint64_t next_order = counter;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.pos == f.list.size()) {
      // Saved first, since pop_back destroys the frame that f refers to.
      std::size_t d = f.depth;
      stack.pop_back();
      if (!stack.empty()) {
        // Closes the entry that owns the finished list, one level up. The outermost list has no
        // such entry.
        indent(d - 1);
        out += "</navPoint>\n";
      }
      continue;
    }
    const TocEntry& e = f.list[f.pos++];
    std::size_t d = f.depth;
    indent(d);
    // A label (no target of its own) opens where its first sub-entry does.
    const std::string_view target = first_target(e);
    auto [order, fresh] = orders.try_emplace(target, next_order);
    if (fresh) ++next_order;
    out += "<navPoint id=\"navPoint-" + std::to_string(counter) + "\" playOrder=\"" +
           std::to_string(order->second) + "\">\n";
    indent(d);
    append_xml_line(out, "  <navLabel><text>", e.title, "</text></navLabel>\n");
    indent(d);
    out += "  <content src=\"";
    href_attr(out, target);
    out += "\"/>\n";
    ++counter;
    // With children, the end tag waits until their list is used up; a leaf is closed at once.
    if (!e.children.empty()) {
      stack.push_back({e.children, 0, d + 1});
    } else {
      indent(d);
      out += "</navPoint>\n";
    }
  }
}

std::string write_ncx(const Metadata& m, std::span<const TocEntry> toc) {
  std::string out;
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
      "  <head>\n";
  append_xml_line(out, "    <meta name=\"dtb:uid\" content=\"", m.identifier, "\"/>\n");
  out +=
      "    <meta name=\"dtb:depth\" content=\"1\"/>\n"
      "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
      "  </head>\n"
      "  <docTitle>\n";
  append_xml_line(out, "    <text>", m.title, "</text>\n");
  out +=
      "  </docTitle>\n"
      "  <navMap>\n";
  std::uint64_t counter = 1;
  // Depth 2 sets the top entries one step inside navMap.
  write_nav_points(out, toc, counter, 2);
  out +=
      "  </navMap>\n"
      "</ncx>\n";
  return out;
}

std::string write_nav(const Metadata& m, std::span<const TocEntry> toc, std::span<const Landmark> landmarks) {
  std::string out;
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
      "<head>\n"
      "  <meta charset=\"utf-8\"/>\n";
  append_xml_line(out, "  <title>", m.title, "</title>\n");
  out +=
      "</head>\n"
      "<body>\n"
      "  <nav epub:type=\"toc\" id=\"toc\">\n";
  struct Frame {
    std::span<const TocEntry> list;
    std::size_t pos;
    std::size_t depth;
  };
  auto indent = [&](std::size_t d) { out.append(2 * std::min(d, kMaxIndent), ' '); };
  std::vector<Frame> stack;
  if (!toc.empty()) {
    indent(2);
    out += "<ol>\n";
    stack.push_back({toc, 0, 3});
  }
  // A nested list takes two levels, one for ol and one for li. An entry at depth 3 opens its
  // sublist at 4, whose entries sit at 5; when that list ends, the ol is closed at 4 and the li at
  // 3.
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.pos == f.list.size()) {
      std::size_t d = f.depth;
      stack.pop_back();
      indent(d - 1);
      out += "</ol>\n";
      if (!stack.empty()) {
        indent(d - 2);
        out += "</li>\n";
      }
      continue;
    }
    const TocEntry& e = f.list[f.pos++];
    std::size_t d = f.depth;
    indent(d);
    // An entry without a target is a plain label heading its sub-entries.
    const bool label = e.href.empty() && !e.children.empty();
    if (label) {
      out += "<li><span>";
    } else {
      out += "<li><a href=\"";
      href_attr(out, e.href);
      out += "\">";
    }
    // A label must have text; an untitled entry shows its target.
    append_xml_escaped(out, e.title.find_first_not_of(" \t\r\n") == std::string::npos ? first_target(e) : e.title);
    out += label ? "</span>" : "</a>";
    if (e.children.empty()) {
      out += "</li>\n";
    } else {
      out += '\n';
      indent(d + 1);
      out += "<ol>\n";
      stack.push_back({e.children, 0, d + 2});
    }
  }
  out += "  </nav>\n";
  // The landmarks are a nav of their own, so this call belongs between the end of the contents nav
  // and the end of the body.
  write_nav_landmarks(out, landmarks);
  out +=
      "</body>\n"
      "</html>\n";
  return out;
}

}  // namespace pellix::export_::epub
