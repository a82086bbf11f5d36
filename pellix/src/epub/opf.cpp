/*
 * Turns a package document into metadata, manifest, spine and navigation hrefs in two phases.
 * OpfReader first streams the XML events, filling simple fields directly while holding back
 * refinements, manifest items and the ids they refer to. Its finish step then resolves those
 * references, which works only after the whole document has been read. A text buffer and a few
 * open-element flags carry state between the start, text and end events.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "epub/parsers.hpp"
#include "pellix/xml_pull.hpp"

namespace pellix::epub::parser {

namespace {

// A missing href or media type is stored as an empty string; missing properties stay distinct from
// empty ones.
struct OpfManifestItem {
  std::string href, media_type;
  std::optional<std::string> properties;
};

struct TitleTarget {};
// Holds the name, not a position: refinements find their author by comparing names.
struct CreatorTarget {
  std::string name;
};
struct ContributorTarget {
  std::string name;
};
struct CollectionTarget {};
using RefineTarget = std::variant<TitleTarget, CreatorTarget, ContributorTarget, CollectionTarget>;

// The target id is kept without its leading "#", in the form used by the keys of the target map.
struct Refinement {
  std::string target_id, property, value;
};

// Matches whole tokens, case included: "scripted nav" contains "nav", but "navigation" does not.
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
  // Gives the byte length of the white space character at the front, or 0 when there is none, so
  // the trimming loop removes whole UTF-8 characters.
  auto lead = [](std::string_view v) -> std::size_t {
    if (v.empty()) return 0;
    unsigned char c = v[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (v.starts_with("\xC2\x85") || v.starts_with("\xC2\xA0")) return 2;
    if (v.starts_with("\xE1\x9A\x80") || v.starts_with("\xE3\x80\x80") || v.starts_with("\xE2\x80\xA8") ||
        v.starts_with("\xE2\x80\xA9") || v.starts_with("\xE2\x80\xAF") || v.starts_with("\xE2\x81\x9F"))
      return 3;
    // Covers U+2000 to U+200A, encoded E2 80 80 to E2 80 8A. U+200B, ending in 8B, is kept.
    if (v.size() >= 3 && c == 0xE2 && (unsigned char)v[1] == 0x80 && (unsigned char)v[2] >= 0x80 &&
        (unsigned char)v[2] <= 0x8A)
      return 3;
    return 0;
  };
  // The counterpart for the end of the string. It compares complete sequences, because a last byte
  // alone is ambiguous: A0 ends both the no-break space (C2 A0) and "à" (C3 A0), and the letter
  // must stay.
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

// Converts a string only if all of it is a number: "2.5" gives 2.5, while "2.5a" and "" give
// nullopt.
std::optional<double> parse_double(const std::string& v) {
  // strtod skips leading white space by itself, so " 2" has to be refused beforehand.
  if (v.empty() || std::isspace(static_cast<unsigned char>(v.front())) || std::isspace(static_cast<unsigned char>(v.back())))
    return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (end != v.c_str() + v.size()) return std::nullopt;
  // strtod also reads hexadecimal: "0x10" would give 16 and is refused here. "1e3" passes, and so
  // do "inf" and "nan".
  if (v.find_first_of("xXpP") != std::string::npos && v.find_first_of("nN") == std::string::npos) return std::nullopt;
  return d;
}

// Compared with local names, so the prefix used for these elements does not matter.
constexpr std::string_view kDc[] = {"title", "creator",     "subject",     "language", "publisher",
                                    "identifier", "contributor", "description", "date",     "rights"};

// Handles a meta that refines nothing. The prefix is ignored, so "dcterms:modified" sets the
// modified date. One collection is kept: a later one replaces its name, and its id becomes a
// target as well.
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

// Where a refinement's value goes: the title's or first author's sort key, a
// contributor's sort key or role, or the collection's type and position.
void apply_refinements(const std::vector<Refinement>& refinements, const std::map<std::string, RefineTarget>& targets,
                       Metadata& md) {
  // Applied in document order, so the later of two refinements of the same property wins. One
  // whose target id was not recorded is skipped.
  for (const auto& r : refinements) {
    auto it = targets.find(r.target_id);
    if (it == targets.end()) continue;
    auto p = local_part(r.property);
    if (std::holds_alternative<TitleTarget>(it->second)) {
      if (p == "file-as") md.title_sort = r.value;
    } else if (auto* c = std::get_if<CreatorTarget>(&it->second)) {
      // There is a single author sort key, and it belongs to the first author. With authors A and
      // B, a file-as that refines B changes nothing.
      if (p == "file-as" && !md.authors.empty() && md.authors.front() == c->name) md.author_sort = r.value;
    } else if (auto* k = std::get_if<ContributorTarget>(&it->second)) {
      for (auto& who : md.contributors) {
        if (who.name != k->name) continue;
        if (p == "file-as") who.file_as = r.value;
        if (p == "role") who.role = r.value;
        // The first contributor with the name takes the value.
        break;
      }
    } else if (md.collection) {
      if (p == "collection-type") md.collection->collection_type = r.value;
      // A value that is not a number, such as "three", leaves the position unset.
      if (p == "group-position") md.collection->position = parse_double(r.value);
    }
  }
}

// The package document read event by event: the metadata elements, the
// refinements that point at them, the manifest and the spine.
class OpfReader {
 public:
  // Both members refer into the caller's package, which must outlive the reader.
  explicit OpfReader(OpfPackage& out) : out_(out), md_(out.metadata) {}

  // Fills the reader's state up to the end of input or the first XML error. After an error the
  // package may be partly filled.
  Status read(std::string_view text) {
    XmlPull xml(text);
    for (;;) {
      auto ev = xml.next();
      if (!ev) return std::unexpected(std::move(ev.error()));
      if (*ev == XmlEvent::Eof) return {};
      switch (*ev) {
        case XmlEvent::Start:
          on_start(xml);
          break;
        case XmlEvent::Text:
          // Text may arrive in several runs, so it is appended. Outside a metadata element being
          // collected it is dropped.
          if (dc_ || in_meta_) collected_ += xml.text();
          break;
        case XmlEvent::End:
          on_end(xml.local_name());
          break;
        case XmlEvent::Empty:
          on_empty(xml);
          break;
        case XmlEvent::Eof:
          break;
      }
    }
  }

  // The refinements applied, the cover, navigation and NCX documents found
  // in the manifest, and the manifest handed over.
  void finish() {
    apply_refinements(refinements_, targets_, md_);
    // The map iterates in id order, not document order: if items "b" and "a" both have the
    // property, "a" is taken.
    for (const auto& [id, item] : manifest_)
      if (item.properties && has_token(*item.properties, "cover-image")) {
        md_.cover_image = item.href;
        break;
      }
    // A cover named by a meta element is the fallback, used when no item has the cover-image
    // property. It gives a manifest id, not an href, and an unknown id leaves the cover unset.
    if (!md_.cover_image && cover_id_)
      if (auto it = manifest_.find(*cover_id_); it != manifest_.end()) md_.cover_image = it->second.href;
    for (const auto& [id, item] : manifest_)
      if (item.properties && has_token(*item.properties, "nav")) {
        out_.nav_href = item.href;
        break;
      }
    // The NCX is found through the spine's toc attribute, which also holds a manifest id.
    if (toc_id_)
      if (auto it = manifest_.find(*toc_id_); it != manifest_.end()) out_.ncx_href = it->second.href;
    for (auto& [id, item] : manifest_) out_.manifest.emplace(id, std::make_pair(item.href, item.media_type));
  }

 private:
  void on_start(const XmlPull& xml) {
    std::string_view name = xml.local_name();
    if (name == "metadata") {
      in_metadata_ = true;
    } else if (name == "meta" && in_metadata_) {
      collected_.clear();
      // The attributes are copied now because the value arrives as later text events, and the meta
      // is not handled until its end tag.
      meta_refines_ = xml.attribute("refines");
      meta_property_ = xml.attribute("property");
      meta_id_ = xml.attribute("id");
      in_meta_ = true;
    } else if (in_metadata_ && std::find(std::begin(kDc), std::end(kDc), name) != std::end(kDc)) {
      // Reached only inside the metadata element, so an element called "title" elsewhere is not
      // taken for the book's.
      dc_ = std::string(name);
      collected_.clear();
      dc_id_ = xml.attribute("id");
    } else if (name == "spine") {
      if (auto t = xml.attribute("toc")) toc_id_ = t;
    }
  }

  void on_end(std::string_view name) {
    if (name == "meta" && in_meta_) end_meta();
    if (name == "metadata") in_metadata_ = false;
    if (dc_) end_dc();
  }

  // A <meta property="..."> with its value as text.
  void end_meta() {
    // Without a property there is nothing to assign, but the state below is still reset.
    if (meta_property_) {
      // Trimming applies to values written as text; a content attribute is used as written.
      std::string value = trim_unicode(collected_);
      if (!meta_refines_) {
        apply_meta_property(*meta_property_, value, md_, targets_, meta_id_);
      } else {
        refine(*meta_refines_, *meta_property_, std::move(value));
      }
    }
    meta_property_.reset();
    meta_refines_.reset();
    meta_id_.reset();
    collected_.clear();
    in_meta_ = false;
  }

  // The end of a Dublin Core element: its text goes to its field, and its id
  // becomes a target for refinements.
  void end_dc() {
    // This is a reference to the shared buffer, so the fields must copy it before the buffer is
    // cleared below.
    const std::string& t = collected_;
    if (*dc_ == "title") {
      // With several titles the last one stays, and each id is recorded as a title target.
      md_.title = t;
      if (dc_id_) targets_[*dc_id_] = TitleTarget{};
    } else if (*dc_ == "creator") {
      md_.authors.push_back(t);
      if (dc_id_) targets_[*dc_id_] = CreatorTarget{t};
    } else if (*dc_ == "contributor") {
      md_.contributors.push_back({t, std::nullopt, std::nullopt});
      if (dc_id_) targets_[*dc_id_] = ContributorTarget{t};
    } else if (*dc_ == "subject") {
      md_.subjects.push_back(t);
    } else if (*dc_ == "language") {
      md_.language = t;
    } else if (*dc_ == "identifier") {
      // Here the first non-empty identifier stays, unlike the single-valued fields around it,
      // where the last one wins.
      if (md_.identifier.empty()) md_.identifier = t;
    } else if (*dc_ == "publisher") {
      md_.publisher = t;
    } else if (*dc_ == "description") {
      md_.description = t;
    } else if (*dc_ == "date") {
      md_.date = t;
    } else if (*dc_ == "rights") {
      md_.rights = t;
    }
    dc_.reset();
    dc_id_.reset();
    collected_.clear();
  }

  // Self-closed elements produce no end event, so everything is handled at once, with a meta's
  // value taken from its content attribute.
  void on_empty(const XmlPull& xml) {
    std::string_view name = xml.local_name();
    if (name == "meta" && in_metadata_) {
      auto id = xml.attribute("id"), refines = xml.attribute("refines"), property = xml.attribute("property"),
           content = xml.attribute("content"), nm = xml.attribute("name");
      if (nm && *nm == "cover" && content && !content->empty()) cover_id_ = content;
      if (property && content) {
        if (refines) {
          refine(*refines, *property, *content);
        } else {
          apply_meta_property(*property, *content, md_, targets_, id);
        }
      }
    } else if (name == "item") {
      auto id = xml.attribute("id");
      // An item without an id could not be referenced. For a repeated id, the later item replaces
      // the earlier one.
      if (!id || id->empty()) return;
      manifest_[*id] = {xml.attribute("href").value_or(""), xml.attribute("media-type").value_or(""),
                        xml.attribute("properties")};
    } else if (name == "itemref") {
      // A missing idref is kept as an empty string, so the spine still has one entry for this
      // itemref.
      out_.spine.push_back(xml.attribute("idref").value_or(""));
    }
  }

  // Kept until the whole document is read: a refinement may come before the
  // element it refines.
  void refine(const std::string& refines, const std::string& property, std::string value) {
    std::string target = refines;
    // Turns "#creator01" into "creator01"; with the "#" left on, the lookup among the recorded ids
    // would miss.
    if (target.starts_with("#")) target.erase(0, 1);
    refinements_.push_back({target, property, std::move(value)});
  }

  OpfPackage& out_;
  Metadata& md_;
  std::map<std::string, OpfManifestItem> manifest_;
  std::map<std::string, RefineTarget> targets_;
  std::vector<Refinement> refinements_;
  bool in_metadata_ = false, in_meta_ = false;
  std::optional<std::string> dc_, dc_id_;
  std::optional<std::string> meta_property_, meta_refines_, meta_id_;
  // Shared by meta and Dublin Core elements, and cleared at the start and end of each.
  std::string collected_;
  std::optional<std::string> cover_id_, toc_id_;
};

}  // namespace

Result<OpfPackage> parse_opf(std::string_view text) {
  OpfPackage out;
  OpfReader reader(out);
  if (auto read = reader.read(text); !read) return std::unexpected(std::move(read.error()));
  // Must follow a successful read, since it resolves ids against the complete manifest and target
  // map.
  reader.finish();
  return out;
}

}  // namespace pellix::epub::parser
