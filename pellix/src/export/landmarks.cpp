#include "export/landmarks.hpp"

#include <set>
#include <utility>

#include "export/escape.hpp"

namespace pellix::export_::epub {

namespace {

std::string_view title_or_label(const Landmark& l) {
  return l.title.find_first_not_of(" \t\r\n") == std::string::npos ? landmark_label(l.kind)
                                                                    : std::string_view(l.title);
}

void href_attr(std::string& out, std::string_view href) {
  std::string url;
  append_url(url, href);
  append_xml_escaped(out, url);
}

}  // namespace

std::string_view landmark_type(LandmarkKind kind) {
  switch (kind) {
    case LandmarkKind::Cover: return "cover";
    case LandmarkKind::TitlePage: return "titlepage";
    case LandmarkKind::Toc: return "toc";
    case LandmarkKind::StartReading:
    case LandmarkKind::BodyMatter: return "bodymatter";
    case LandmarkKind::FrontMatter: return "frontmatter";
    case LandmarkKind::BackMatter: return "backmatter";
    case LandmarkKind::Acknowledgements: return "acknowledgments";
    case LandmarkKind::Bibliography: return "bibliography";
    case LandmarkKind::Glossary: return "glossary";
    case LandmarkKind::Index: return "index";
    case LandmarkKind::Preface: return "preface";
    case LandmarkKind::Notes: return "endnotes";
    case LandmarkKind::ListOfIllustrations: return "loi";
    case LandmarkKind::ListOfTables: return "lot";
  }
  return "bodymatter";
}

std::string_view guide_type(LandmarkKind kind) {
  switch (kind) {
    case LandmarkKind::Cover: return "cover";
    case LandmarkKind::TitlePage: return "title-page";
    case LandmarkKind::Toc: return "toc";
    case LandmarkKind::StartReading:
    case LandmarkKind::BodyMatter: return "text";
    case LandmarkKind::FrontMatter: return "other.frontmatter";
    case LandmarkKind::BackMatter: return "other.backmatter";
    case LandmarkKind::Acknowledgements: return "acknowledgements";
    case LandmarkKind::Bibliography: return "bibliography";
    case LandmarkKind::Glossary: return "glossary";
    case LandmarkKind::Index: return "index";
    case LandmarkKind::Preface: return "preface";
    case LandmarkKind::Notes: return "notes";
    case LandmarkKind::ListOfIllustrations: return "loi";
    case LandmarkKind::ListOfTables: return "lot";
  }
  return "text";
}

std::string_view landmark_label(LandmarkKind kind) {
  switch (kind) {
    case LandmarkKind::Cover: return "Cover";
    case LandmarkKind::TitlePage: return "Title Page";
    case LandmarkKind::Toc: return "Table of Contents";
    case LandmarkKind::StartReading: return "Start";
    case LandmarkKind::BodyMatter: return "Beginning";
    case LandmarkKind::FrontMatter: return "Front Matter";
    case LandmarkKind::BackMatter: return "Back Matter";
    case LandmarkKind::Acknowledgements: return "Acknowledgements";
    case LandmarkKind::Bibliography: return "Bibliography";
    case LandmarkKind::Glossary: return "Glossary";
    case LandmarkKind::Index: return "Index";
    case LandmarkKind::Preface: return "Preface";
    case LandmarkKind::Notes: return "Notes";
    case LandmarkKind::ListOfIllustrations: return "List of Illustrations";
    case LandmarkKind::ListOfTables: return "List of Tables";
  }
  return "Beginning";
}

void write_nav_landmarks(std::string& out, std::span<const Landmark> landmarks) {
  if (landmarks.empty()) return;
  out +=
      "  <nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n"
      "    <ol>\n";
  // A navigation document may name one target only once under one type.
  std::set<std::pair<std::string_view, std::string_view>> seen;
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
