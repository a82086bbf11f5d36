/*
 * Writes the book's landmarks as markup for either EPUB version. One table row per kind supplies
 * the type names and the default label. Both writers look them up there, skip repeats of one type
 * and target, and append to the caller's string.
 */
#include "export/landmarks.hpp"

#include <iterator>
#include <set>
#include <utility>

#include "export/escape.hpp"

namespace pellix::export_::epub {

namespace {

// A title of nothing but white space counts as missing. The result may point into l.title, so l
// has to outlive it.
std::string_view title_or_label(const Landmark& l) {
  return l.title.find_first_not_of(" \t\r\n") == std::string::npos ? landmark_label(l.kind)
                                                                    : std::string_view(l.title);
}

// URL encoding comes first, on the plain text; XML escaping then takes care of an ampersand left
// in the URL.
void href_attr(std::string& out, std::string_view href) {
  std::string url;
  append_url(url, href);
  append_xml_escaped(out, url);
}

}  // namespace

namespace {

// One row per kind, in the kinds' order: the structural-semantics type, the
// OPF 2 guide's reference type and the label of an untitled landmark.
struct KindNames {
  std::string_view type, guide, label;
};
constexpr KindNames kKindNames[] = {
    {"cover", "cover", "Cover"},
    {"titlepage", "title-page", "Title Page"},
    {"toc", "toc", "Table of Contents"},
    {"bodymatter", "text", "Start"},  // start reading
    {"bodymatter", "text", "Beginning"},
    {"frontmatter", "other.frontmatter", "Front Matter"},
    {"backmatter", "other.backmatter", "Back Matter"},
    {"acknowledgments", "acknowledgements", "Acknowledgements"},
    {"bibliography", "bibliography", "Bibliography"},
    {"glossary", "glossary", "Glossary"},
    {"index", "index", "Index"},
    {"preface", "preface", "Preface"},
    {"endnotes", "notes", "Notes"},
    {"loi", "loi", "List of Illustrations"},
    {"lot", "lot", "List of Tables"},
};
// Catches a row count that doesn't match the last kind, but not two rows swapped, and the lookup
// goes by position.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(LandmarkKind::ListOfTables) + 1);

// A value past the table's end is treated as body matter, which avoids a read out of bounds.
const KindNames& names_of(LandmarkKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kKindNames) ? kKindNames[i] : kKindNames[static_cast<std::size_t>(LandmarkKind::BodyMatter)];
}

}  // namespace

std::string_view landmark_type(LandmarkKind kind) { return names_of(kind).type; }
std::string_view guide_type(LandmarkKind kind) { return names_of(kind).guide; }
std::string_view landmark_label(LandmarkKind kind) { return names_of(kind).label; }

void write_nav_landmarks(std::string& out, std::span<const Landmark> landmarks) {
  if (landmarks.empty()) return;
  out +=
      "  <nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n"
      "    <ol>\n";
  // A navigation document may name one target only once under one type.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  // Two kinds share the type "bodymatter", so landmarks of both kinds with one href give a single
  // entry, labelled after whichever comes first. The set holds views into landmarks, not copies.
  for (const auto& l : landmarks) {
    if (!seen.emplace(landmark_type(l.kind), l.href).second) continue;
    out += "      <li><a epub:type=\"";
    out += landmark_type(l.kind);
    out += "\" href=\"";
    href_attr(out, l.href);
    out += "\">";
    append_xml_escaped(out, title_or_label(l));
    out += "</a></li>\n";
  }
  out +=
      "    </ol>\n"
      "  </nav>\n";
}

void write_guide(std::string& out, std::span<const Landmark> landmarks) {
  if (landmarks.empty()) return;
  out += "  <guide>\n";
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& l : landmarks) {
    // Repeats are judged by the guide's own type names here, so the key differs from the
    // navigation list's.
    if (!seen.emplace(guide_type(l.kind), l.href).second) continue;
    out += "    <reference type=\"";
    out += guide_type(l.kind);
    out += "\" title=\"";
    append_xml_escaped(out, title_or_label(l));
    out += "\" href=\"";
    href_attr(out, l.href);
    out += "\"/>\n";
  }
  out += "  </guide>\n";
}

}  // namespace pellix::export_::epub
