#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "epub/parsers.hpp"
#include "pellix/xml_pull.hpp"

namespace pellix::epub::parser {

namespace {

struct OpfManifestItem {
  std::string href, media_type;
  std::optional<std::string> properties;
};

struct TitleTarget {};
struct CreatorTarget {
  std::string name;
};
struct ContributorTarget {
  std::string name;
};
struct CollectionTarget {};
using RefineTarget = std::variant<TitleTarget, CreatorTarget, ContributorTarget, CollectionTarget>;

struct Refinement {
  std::string target_id, property, value;
};

bool has_token(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < list.size()) {
    while (i < list.size() && ws(list[i])) ++i;
    std::size_t s = i;
    while (i < list.size() && !ws(list[i])) ++i;
    if (i > s && list.substr(s, i - s) == token) return true;
  }
  return false;
}

// Trims Unicode white space (the ASCII set, U+0085, U+00A0 and the general punctuation spaces).
std::string trim_unicode(std::string_view s) {
  auto lead = [](std::string_view v) -> std::size_t {
    if (v.empty()) return 0;
    unsigned char c = v[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (v.starts_with("\xC2\x85") || v.starts_with("\xC2\xA0")) return 2;
    if (v.starts_with("\xE1\x9A\x80") || v.starts_with("\xE3\x80\x80") || v.starts_with("\xE2\x80\xA8") ||
        v.starts_with("\xE2\x80\xA9") || v.starts_with("\xE2\x80\xAF") || v.starts_with("\xE2\x81\x9F"))
      return 3;
    if (v.size() >= 3 && c == 0xE2 && (unsigned char)v[1] == 0x80 && (unsigned char)v[2] >= 0x80 &&
        (unsigned char)v[2] <= 0x8A)
      return 3;
    return 0;
  };
  auto trail = [](std::string_view v) -> std::size_t {
    if (v.empty()) return 0;
    unsigned char c = v.back();
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    for (std::string_view w : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                               "\xE2\x80\xAF", "\xE2\x81\x9F"})
      if (v.ends_with(w)) return w.size();
    if (v.size() >= 3 && (unsigned char)v[v.size() - 3] == 0xE2 && (unsigned char)v[v.size() - 2] == 0x80 &&
        c >= 0x80 && c <= 0x8A)
      return 3;
    return 0;
  };
  while (auto n = lead(s)) s.remove_prefix(n);
  while (auto n = trail(s)) s.remove_suffix(n);
  return std::string(s);
}

std::optional<double> parse_double(const std::string& v) {
  if (v.empty() || std::isspace(static_cast<unsigned char>(v.front())) || std::isspace(static_cast<unsigned char>(v.back())))
    return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (end != v.c_str() + v.size()) return std::nullopt;
  if (v.find_first_of("xXpP") != std::string::npos && v.find_first_of("nN") == std::string::npos) return std::nullopt;
  return d;
}

constexpr std::string_view kDc[] = {"title", "creator",     "subject",     "language", "publisher",
                                    "identifier", "contributor", "description", "date",     "rights"};

void apply_meta_property(std::string_view property, const std::string& value, Metadata& md,
                         std::map<std::string, RefineTarget>& targets, const std::optional<std::string>& id) {
  auto p = local_part(property);
  if (p == "belongs-to-collection") {
    if (!md.collection) md.collection = Collection{std::nullopt, value, std::nullopt};
    else md.collection->name = value;
    if (id) targets[*id] = CollectionTarget{};
  } else if (p == "modified") {
    md.modified_date = value;
  }
}

}  // namespace

Result<OpfPackage> parse_opf(std::string_view text) {
  OpfPackage out;
  Metadata& md = out.metadata;
  std::map<std::string, OpfManifestItem> manifest;
  std::map<std::string, RefineTarget> targets;
  std::vector<Refinement> refinements;
  bool in_metadata = false, in_meta = false;
  std::optional<std::string> dc, dc_id;
  std::optional<std::string> meta_property, meta_refines, meta_id;
  std::string collected;
  std::optional<std::string> cover_id, toc_id;

  XmlPull xml(text);
  for (;;) {
    auto ev = xml.next();
    if (!ev) return std::unexpected(std::move(ev.error()));
    std::string_view name = xml.local_name();
    if (*ev == XmlEvent::Eof) break;
    switch (*ev) {
      case XmlEvent::Start:
        if (name == "metadata") {
          in_metadata = true;
        } else if (name == "meta" && in_metadata) {
          collected.clear();
          meta_refines = xml.attribute("refines");
          meta_property = xml.attribute("property");
          meta_id = xml.attribute("id");
          in_meta = true;
        } else if (in_metadata && std::find(std::begin(kDc), std::end(kDc), name) != std::end(kDc)) {
          dc = std::string(name);
          collected.clear();
          dc_id = xml.attribute("id");
        } else if (name == "spine") {
          if (auto t = xml.attribute("toc")) toc_id = t;
        }
        break;
      case XmlEvent::Text:
        if (dc || in_meta) collected += xml.text();
        break;
      case XmlEvent::End:
        if (name == "meta" && in_meta) {
          if (meta_property) {
            std::string value = trim_unicode(collected);
            if (!meta_refines) {
              apply_meta_property(*meta_property, value, md, targets, meta_id);
            } else {
              std::string target = *meta_refines;
              if (target.starts_with("#")) target.erase(0, 1);
              refinements.push_back({target, *meta_property, value});
            }
          }
          meta_property.reset();
          meta_refines.reset();
          meta_id.reset();
          collected.clear();
          in_meta = false;
        }
        if (name == "metadata") in_metadata = false;
        if (dc) {
          const std::string& t = collected;
          if (*dc == "title") {
            md.title = t;
            if (dc_id) targets[*dc_id] = TitleTarget{};
          } else if (*dc == "creator") {
            md.authors.push_back(t);
            if (dc_id) targets[*dc_id] = CreatorTarget{t};
          } else if (*dc == "contributor") {
            md.contributors.push_back({t, std::nullopt, std::nullopt});
            if (dc_id) targets[*dc_id] = ContributorTarget{t};
          } else if (*dc == "subject") {
            md.subjects.push_back(t);
          } else if (*dc == "language") {
            md.language = t;
          } else if (*dc == "identifier") {
            if (md.identifier.empty()) md.identifier = t;
          } else if (*dc == "publisher") {
            md.publisher = t;
          } else if (*dc == "description") {
            md.description = t;
          } else if (*dc == "date") {
            md.date = t;
          } else if (*dc == "rights") {
            md.rights = t;
          }
          dc.reset();
          dc_id.reset();
          collected.clear();
        }
        break;
      case XmlEvent::Empty:
        if (name == "meta" && in_metadata) {
          auto id = xml.attribute("id"), refines = xml.attribute("refines"), property = xml.attribute("property"),
               content = xml.attribute("content"), nm = xml.attribute("name");
          if (nm && *nm == "cover" && content && !content->empty()) cover_id = content;
          if (property && content) {
            if (refines) {
              std::string target = *refines;
              if (target.starts_with("#")) target.erase(0, 1);
              refinements.push_back({target, *property, *content});
            } else {
              apply_meta_property(*property, *content, md, targets, id);
            }
          }
        } else if (name == "item") {
          auto id = xml.attribute("id");
          if (!id || id->empty()) break;
          manifest[*id] = {xml.attribute("href").value_or(""), xml.attribute("media-type").value_or(""),
                           xml.attribute("properties")};
        } else if (name == "itemref") {
          out.spine.push_back(xml.attribute("idref").value_or(""));
        }
        break;
      case XmlEvent::Eof:
        break;
    }
  }

  for (const auto& r : refinements) {
    auto it = targets.find(r.target_id);
    if (it == targets.end()) continue;
    auto p = local_part(r.property);
    if (std::holds_alternative<TitleTarget>(it->second)) {
      if (p == "file-as") md.title_sort = r.value;
    } else if (auto* c = std::get_if<CreatorTarget>(&it->second)) {
      if (p == "file-as" && !md.authors.empty() && md.authors.front() == c->name) md.author_sort = r.value;
    } else if (auto* k = std::get_if<ContributorTarget>(&it->second)) {
      for (auto& who : md.contributors) {
        if (who.name != k->name) continue;
        if (p == "file-as") who.file_as = r.value;
        if (p == "role") who.role = r.value;
        break;
      }
    } else if (md.collection) {
      if (p == "collection-type") md.collection->collection_type = r.value;
      if (p == "group-position") md.collection->position = parse_double(r.value);
    }
  }

  for (const auto& [id, item] : manifest)
    if (item.properties && has_token(*item.properties, "cover-image")) {
      md.cover_image = item.href;
      break;
    }
  if (!md.cover_image && cover_id)
    if (auto it = manifest.find(*cover_id); it != manifest.end()) md.cover_image = it->second.href;
  for (const auto& [id, item] : manifest)
    if (item.properties && has_token(*item.properties, "nav")) {
      out.nav_href = item.href;
      break;
    }
  if (toc_id)
    if (auto it = manifest.find(*toc_id); it != manifest.end()) out.ncx_href = it->second.href;
  for (auto& [id, item] : manifest) out.manifest.emplace(id, std::make_pair(item.href, item.media_type));
  return out;
}

}  // namespace pellix::epub::parser
