#pragma once
// The two parsed trees the XHTML repair walks, seen through one set of
// functions: gumbo's HTML5 tree for markup that needed the HTML parser, and
// libxml2's tree for a document that is well-formed XML already. Element
// names of HTML elements come lower-cased from both; SVG and MathML keep
// their proper case.
#include <gumbo.h>
#include <libxml/tree.h>
#include <strings.h>

#include <string>
#include <string_view>

namespace pellix::mobi::repair_tree {

enum class Space { Html, Svg, Math };
enum class AttrSpace { None, Xlink, Xml };

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ---- gumbo ------------------------------------------------------------------

using GNode = const GumboNode*;

inline bool is_element(GNode n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }
inline bool is_text(GNode n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}
inline std::string_view text_of(GNode n) { return n->v.text.text; }

inline const GumboVector* children_of(GNode n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (is_element(n)) return &n->v.element.children;
  return nullptr;
}
inline GNode first_child(GNode n) {
  const GumboVector* kids = children_of(n);
  return kids && kids->length ? static_cast<GNode>(kids->data[0]) : nullptr;
}
inline GNode next_sibling(GNode n) {
  if (!n->parent) return nullptr;
  const GumboVector* kids = children_of(n->parent);
  const std::size_t next = n->index_within_parent + 1;
  return kids && next < kids->length ? static_cast<GNode>(kids->data[next]) : nullptr;
}
// The parent element; none at the root.
inline GNode parent_of(GNode n) { return n->parent && is_element(n->parent) ? n->parent : nullptr; }

inline Space space_of(GNode n) {
  switch (n->v.element.tag_namespace) {
    case GUMBO_NAMESPACE_SVG: return Space::Svg;
    case GUMBO_NAMESPACE_MATHML: return Space::Math;
    default: return Space::Html;
  }
}

inline std::string tag_name(GNode n) {
  const GumboElement& e = n->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return lower(std::string_view(piece.data ? piece.data : "", piece.data ? piece.length : 0));
}

// The name of an SVG or MathML element as XML spells it ("linearGradient",
// "foreignObject"); the HTML parser keeps most of them lower-cased.
inline std::string foreign_name(GNode n) {
  const GumboElement& e = n->v.element;
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG && piece.data) {
    if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) return fixed;
  }
  return tag_name(n);
}

inline const char* attr_value(GNode n, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
  return a ? a->value : nullptr;
}

// Calls f(space, name, value) for each attribute but namespace declarations.
template <class F>
void for_each_attr(GNode n, F f) {
  const GumboVector& attrs = n->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    AttrSpace s = AttrSpace::None;
    if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XMLNS) continue;
    if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK) s = AttrSpace::Xlink;
    if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XML) s = AttrSpace::Xml;
    f(s, std::string_view(a->name), std::string_view(a->value));
  }
}

// ---- libxml2 ----------------------------------------------------------------

using XNode = const xmlNode*;

inline constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";
inline constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kMathNs = "http://www.w3.org/1998/Math/MathML";
inline constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

inline const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

inline bool is_element(XNode n) { return n->type == XML_ELEMENT_NODE; }
inline bool is_text(XNode n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }
inline std::string_view text_of(XNode n) { return n->content ? chars(n->content) : ""; }
inline XNode first_child(XNode n) { return n->children; }
inline XNode next_sibling(XNode n) { return n->next; }
inline XNode parent_of(XNode n) { return n->parent && is_element(n->parent) ? n->parent : nullptr; }

inline Space space_of(XNode n) {
  if (!n->ns || !n->ns->href) return Space::Html;
  std::string_view ns = chars(n->ns->href);
  if (ns == kSvgNs) return Space::Svg;
  if (ns == kMathNs) return Space::Math;
  return Space::Html;
}

inline std::string tag_name(XNode n) { return lower(chars(n->name)); }
inline std::string foreign_name(XNode n) { return chars(n->name); }

// An attribute's value: the text of its one text child (a tree that holds
// anything else is not walked, see `simple_xml_tree`).
inline const char* xml_attr_text(const xmlAttr* a) { return a->children ? chars(a->children->content) : ""; }

inline const char* attr_value(XNode n, const char* name) {
  for (const xmlAttr* a = n->properties; a; a = a->next)
    if (!a->ns && strcasecmp(chars(a->name), name) == 0) return xml_attr_text(a);
  return nullptr;
}

template <class F>
void for_each_attr(XNode n, F f) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    AttrSpace s = AttrSpace::None;
    if (a->ns && a->ns->href) {
      std::string_view ns = chars(a->ns->href);
      if (ns == kXlinkNs) s = AttrSpace::Xlink;
      else if (ns == kXmlNs) s = AttrSpace::Xml;
      else continue;  // attributes of other vocabularies are no part of XHTML
    }
    f(s, std::string_view(chars(a->name)), std::string_view(xml_attr_text(a)));
  }
}

}  // namespace pellix::mobi::repair_tree
