#include "mobi/xhtml_repair.hpp"

#include <gumbo.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mobi/xhtml_repair_trees.hpp"

namespace pellix::mobi {

namespace {

using namespace repair_tree;

// What becomes of an element of the markup.
enum class Fate {
  Keep,       // written under its own name
  Drop,       // left out with everything inside it
  Unwrap,     // only its content is written (as span or div, by content)
};

struct ElementRule {
  const char* name;
  Fate fate;
  const char* as = nullptr;     // the name it is written under, when renamed
  const char* style = nullptr;  // a style that keeps its meaning when renamed
};

const std::unordered_map<std::string_view, ElementRule>& element_rules() {
  static const auto* rules = [] {
    auto* m = new std::unordered_map<std::string_view, ElementRule>;
    for (const char* n :
         {"a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "blockquote", "br", "caption", "cite",
          "code", "col", "colgroup", "dd", "del", "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "footer",
          "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "i", "img", "ins", "kbd", "li", "main", "mark", "nav",
          "ol", "p", "pre", "q", "rp", "rt", "ruby", "s", "samp", "section", "small", "span", "strong", "sub", "sup",
          "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "u", "ul", "var", "wbr"})
      m->emplace(n, ElementRule{n, Fate::Keep});
    for (const char* n : {"script", "noscript", "guide", "object", "embed", "iframe", "form", "input", "button",
                          "select", "textarea", "template", "basefont", "audio", "video", "canvas",
                          "frameset", "frame", "applet", "head", "meta", "base", "title", "style", "link"})
      m->emplace(n, ElementRule{n, Fate::Drop});
    m->emplace("font", ElementRule{"font", Fate::Unwrap});
    m->emplace("center", ElementRule{"center", Fate::Keep, "div", "text-align: center"});
    m->emplace("big", ElementRule{"big", Fate::Keep, "span", "font-size: larger"});
    m->emplace("strike", ElementRule{"strike", Fate::Keep, "s"});
    m->emplace("tt", ElementRule{"tt", Fate::Keep, "code"});
    m->emplace("acronym", ElementRule{"acronym", Fate::Keep, "abbr"});
    m->emplace("listing", ElementRule{"listing", Fate::Keep, "pre"});
    m->emplace("xmp", ElementRule{"xmp", Fate::Keep, "pre"});
    return m;
  }();
  return *rules;
}

constexpr const char* kPageBreakMark = "data-mbp-pagebreak";

bool in(std::string_view n, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (s == n) return true;
  return false;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         c == '-' || c == '.';
}

bool is_void(std::string_view n) { return in(n, {"br", "hr", "img", "col", "wbr"}); }

bool is_block(std::string_view n) {
  return in(n, {"address", "article", "aside", "blockquote", "div", "dl", "figure", "footer", "h1", "h2", "h3", "h4",
                "h5", "h6", "header", "hr", "ol", "p", "pre", "section", "table", "ul", "nav", "main", "li", "dd",
                "dt", "figcaption", "caption", "tbody", "thead", "tfoot", "tr", "td", "th", "colgroup", "col"});
}

// Elements whose content may only be phrasing: they become a div when a
// block ends up inside them.
bool phrasing_only(std::string_view n) {
  return in(n, {"abbr", "b", "bdi", "bdo", "cite", "code", "dfn", "em", "i", "kbd", "mark", "q", "s", "samp", "small",
                "span", "strong", "sub", "sup", "time", "u", "var", "p", "h1", "h2", "h3", "h4", "h5", "h6", "pre",
                "ruby", "rt", "rp"});
}

const char* style_for(std::string_view n) {
  if (n == "b" || n == "strong") return "font-weight: bold";
  if (n == "i" || n == "em" || n == "cite" || n == "dfn") return "font-style: italic";
  if (n == "u") return "text-decoration: underline";
  if (n == "s") return "text-decoration: line-through";
  return nullptr;
}

// Appends text with the XML escapes, leaving out characters XML forbids.
// Bytes append_escaped copies as they are: 1 in text, 2 in attribute values
// too (the double quote is plain in text only).
constexpr std::array<std::uint8_t, 256> kPlainBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool plain = (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') && c != '&' && c != '<' && c != '>' &&
                       c != 0xEF;
    t[c] = plain ? (c == '"' ? 1 : 3) : 0;
  }
  return t;
}();

void append_escaped(std::string& out, std::string_view s, bool attribute) {
  // Bytes that need no care are copied in runs.
  const std::uint8_t plain_mask = attribute ? 2 : 1;
  std::size_t run = 0;
  auto flush = [&](std::size_t i) {
    out.append(s.data() + run, i - run);
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (kPlainBytes[c] & plain_mask) continue;
    flush(i);
    run = i + 1;
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      default:
        break;
    }
    if (c != 0xEF) continue;  // a control character XML forbids
    // U+FFFE and U+FFFF are not XML characters; other U+Fxxx are kept.
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
      i += 2;
      run = i + 1;
      continue;
    }
    run = i;  // kept: the run goes on from here
  }
  flush(s.size());
}

// An id an XML document accepts: a name that starts with a letter or "_"
// and goes on with letters, digits, ".", "-" and "_" (any non-ASCII counts
// as a letter).
bool valid_id(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    bool more = (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!(alpha || (i > 0 && more))) return false;
  }
  return true;
}

bool digits_only(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The state of one repair over a tree whose nodes are N.
struct LaterLink {
  std::size_t at, length;
  std::string id;
};

template <class N>
struct Walk {
  std::string_view title;
  const DocumentLinkCheck* other_document = nullptr;
  std::unordered_map<N, bool> block_after;  // element -> written as a block
  std::unordered_set<N> holds_block;         // elements with a block inside
  std::unordered_set<std::string> ids;                      // ids the document defines
  std::unordered_set<std::string> written_ids;
  std::string out;
  // Links to ids written before all ids are known (a document written in
  // sections): the offset and length of each href attribute in `out`.
  std::vector<LaterLink>* later_links = nullptr;
};

Fate fate_of(const std::string& name, const ElementRule** rule) {
  auto& rules = element_rules();
  auto it = rules.find(name);
  if (it == rules.end()) {
    *rule = nullptr;
    return Fate::Unwrap;
  }
  *rule = &it->second;
  return it->second.fate;
}

// The name an element is written under (empty: not written).
template <class N>
std::string written_name(N node, const Walk<N>& w, const char** style) {
  *style = nullptr;
  std::string name = tag_name(node);
  const ElementRule* rule = nullptr;
  Fate fate = fate_of(name, &rule);
  bool block = w.holds_block.count(node) > 0;
  const N parent = parent_of(node);
  std::string parent_name = parent ? tag_name(parent) : std::string();
  switch (fate) {
    case Fate::Drop:
      return {};
    case Fate::Unwrap:
      return block ? "div" : "span";
    case Fate::Keep:
      break;
  }
  if (rule->as) {
    *style = rule->style;
    name = rule->as;
  }
  if (name == "li" && parent_name != "ul" && parent_name != "ol") return "div";
  if (phrasing_only(name) && block) {
    if (!*style) *style = style_for(name);
    return "div";
  }
  return name;
}

constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr const char* kMathNamespace = "http://www.w3.org/1998/Math/MathML";
constexpr const char* kXlinkNamespace = "http://www.w3.org/1999/xlink";

template <class N>
bool is_foreign(N node) {
  return is_element(node) && space_of(node) != Space::Html;
}

// Foreign elements left out with their content: scripts, and the islands of
// HTML that SVG and MathML may hold.
template <class N>
bool foreign_dropped(N node, const std::string& name) {
  return name == "script" || name == "foreignObject" || name == "handler" || name == "annotation-xml" ||
         space_of(node) == Space::Html;
}

// First pass: which elements hold blocks (children before parents) and which
// ids the document defines (none inside what is left out).
template <class N>
Status measure(N root, Walk<N>& w) {
  struct Frame {
    N node;
    N next;  // the next child to visit
    bool dropped;  // left out, itself or with an ancestor
  };
  std::vector<Frame> stack{{root, first_child(root), false}};
  while (!stack.empty()) {
    if (stack.size() > kMaxRepairDepth) return std::unexpected(Error::invalid_data("Chapter markup is nested too deeply"));
    Frame& f = stack.back();
    if (f.next) {
      const N child = f.next;
      f.next = next_sibling(child);
      if (!is_element(child)) continue;
      bool dropped = f.dropped;
      if (!dropped && (is_foreign(child) || is_foreign(f.node))) {
        dropped = foreign_dropped(child, foreign_name(child));
      } else if (!dropped) {
        const ElementRule* rule = nullptr;
        dropped = fate_of(tag_name(child), &rule) == Fate::Drop;
      }
      stack.push_back({child, first_child(child), dropped});
      continue;
    }
    const N node = f.node;
    const bool dropped = f.dropped;
    stack.pop_back();
    if (is_foreign(node)) {
      // A drawing or formula sits in the text like an image.
      w.block_after[node] = false;
      if (const char* id = attr_value(node, "id"); !dropped && id && valid_id(id)) w.ids.insert(id);
      continue;
    }
    std::string name = tag_name(node);
    const ElementRule* rule = nullptr;
    Fate fate = fate_of(name, &rule);
    bool holds_block = false;
    for (N k = first_child(node); k; k = next_sibling(k)) {
      auto it = w.block_after.find(k);
      if (it != w.block_after.end() && it->second) holds_block = true;
    }
    bool block = false;
    if (fate == Fate::Keep) {
      std::string as = rule->as ? rule->as : name;
      block = is_block(as) || ((phrasing_only(as) || as == "a") && holds_block);
    } else if (fate == Fate::Unwrap) {
      block = holds_block;
    }
    w.block_after[node] = block;
    if (holds_block) w.holds_block.insert(node);
    if (!dropped) {
      if (const char* id = attr_value(node, "id"); id && valid_id(id)) w.ids.insert(id);
      else if (const char* nm = attr_value(node, "name"); nm && name == "a" && valid_id(nm)) w.ids.insert(nm);
    }
  }
  return {};
}

bool has_scheme(std::string_view href) {
  auto colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = href[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                              c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// A link the converted book can follow: another site, an id of this
// document, or a document of the book that the caller knows.
template <class N>
bool link_resolves(std::string_view href, const Walk<N>& w) {
  if (href.empty()) return false;
  if (href.starts_with('#')) return w.later_links || w.ids.count(std::string(href.substr(1))) > 0;
  if (has_scheme(href)) return !lower(href.substr(0, 11)).starts_with("javascript:");
  return w.other_document && *w.other_document && (*w.other_document)(href);
}

// One attribute, its value escaped and quoted.
void put_attribute(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  out += key;
  out += "=\"";
  append_escaped(out, value, true);
  out += '"';
}

template <class N>
void write_attributes(N node, const std::string& name, const char* extra_style, Walk<N>& w) {
  std::string& out = w.out;
  auto put = [&](std::string_view key, std::string_view value) { put_attribute(out, key, value); };
  std::string style;
  if (extra_style) style = extra_style;
  const char* id = attr_value(node, "id");
  if (!id && tag_name(node) == "a") id = attr_value(node, "name");
  if (id && valid_id(id) && w.written_ids.insert(id).second) put("id", id);
  for_each_attr(node, [&](AttrSpace space, std::string_view raw_key, std::string_view v) {
    if (space != AttrSpace::None) return;
    std::string key = lower(raw_key);
    if (key == "class" || key == "title" || key == "lang") {
      if (!v.empty() || key == "title") put(key, v);
    } else if (key == "dir") {
      if (v == "ltr" || v == "rtl" || v == "auto") put(key, v);
    } else if (key == "style") {
      if (!style.empty()) style += "; ";
      style += v;
    } else if (key == "align" && in(name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "td", "th"})) {
      std::string l = lower(v);
      if (l == "left" || l == "right" || l == "center" || l == "justify") {
        if (!style.empty()) style += "; ";
        style += "text-align: " + l;
      }
    } else if (name == "a" && key == "href") {
      std::string l = lower(v);
      if (l.starts_with("javascript:")) return;
      if (!link_resolves(v, w)) return;
      std::size_t at = out.size();
      put(key, v);
      if (w.later_links && v.starts_with('#')) w.later_links->push_back({at, out.size() - at, std::string(v.substr(1))});
    } else if (name == "img" && (key == "src" || key == "alt")) {
      put(key, v);
    } else if (name == "img" && (key == "width" || key == "height")) {
      if (digits_only(v)) put(key, v);
    } else if ((name == "td" || name == "th") && (key == "colspan" || key == "rowspan")) {
      if (digits_only(v) && v != "0") put(key, v);
    } else if ((name == "col" || name == "colgroup") && key == "span") {
      if (digits_only(v) && v != "0") put(key, v);
    } else if (name == "ol" && key == "start") {
      if (digits_only(v)) put(key, v);
    } else if (name == "li" && key == "value") {
      const N parent = parent_of(node);
      if (digits_only(v) && parent && tag_name(parent) == "ol") put(key, v);
    }
  });
  if (name == "img" && !attr_value(node, "alt")) put("alt", "");
  if (!style.empty()) put("style", style);
}

template <class N>
void write_head(N head, Walk<N>& w) {
  std::string title;
  std::string links;
  if (head) {
    for (N k = first_child(head); k; k = next_sibling(k)) {
      if (!is_element(k)) continue;
      std::string name = tag_name(k);
      if (name == "title") {
        for (N tn = first_child(k); tn; tn = next_sibling(tn))
          if (is_text(tn)) title += text_of(tn);
      } else if (name == "link") {
        const char* rel = attr_value(k, "rel");
        const char* href = attr_value(k, "href");
        if (rel && href && lower(rel) == "stylesheet") {
          links += "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
          append_escaped(links, href, true);
          links += "\"/>\n";
        }
      } else if (name == "style") {
        links += "<style type=\"text/css\">";
        for (N tn = first_child(k); tn; tn = next_sibling(tn))
          if (is_text(tn)) append_escaped(links, text_of(tn), false);
        links += "</style>\n";
      }
    }
  }
  if (title.find_first_not_of(" \t\r\n") == std::string::npos) title = w.title;
  if (title.find_first_not_of(" \t\r\n") == std::string::npos) title = "Untitled";
  w.out += "<head>\n<title>";
  append_escaped(w.out, title, false);
  w.out += "</title>\n";
  w.out += links;
  w.out += "</head>\n";
}

bool names_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!name_char(c) || c == ':') return false;
  return !(s[0] >= '0' && s[0] <= '9') && s[0] != '-' && s[0] != '.';
}

template <class N>
void write_foreign_attributes(N node, const std::string& name, bool root, Walk<N>& w) {
  std::string& out = w.out;
  auto put = [&](std::string_view key, std::string_view value) { put_attribute(out, key, value); };
  if (root) {
    put("xmlns", space_of(node) == Space::Svg ? kSvgNamespace : kMathNamespace);
    put("xmlns:xlink", kXlinkNamespace);
  }
  // Namespace declarations are not among the attributes: written above.
  for_each_attr(node, [&](AttrSpace space, std::string_view key, std::string_view v) {
    const std::string lkey = lower(key);
    if (lkey.starts_with("on") || !names_name(key)) return;  // event handlers, odd names
    std::string trimmed = lower(v.substr(0, 32));
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
    if (trimmed.starts_with("javascript:")) return;
    if (lkey == "id" && space == AttrSpace::None) {
      if (valid_id(v) && w.written_ids.insert(std::string(v)).second) put("id", v);
      return;
    }
    std::string qualified;
    if (space == AttrSpace::Xlink) qualified = "xlink:";
    else if (space == AttrSpace::Xml) qualified = "xml:";
    qualified += key;
    // A link out of a drawing follows the rules of every other link.
    if (name == "a" && key == "href" && !link_resolves(v, w)) return;
    put(qualified, v);
  });
}

// An element being written: its next child and the end tag after its children.
template <class N>
struct WriteFrame {
  N next;
  std::string close;
};

// Writes what the frames on `stack` still hold, depth first with an explicit
// stack: text escaped, each element through `write_element` (which pushes a
// frame when the element has children), comments and the like left out.
template <class N, class WriteElement>
void write_frames(std::vector<WriteFrame<N>>& stack, Walk<N>& w, WriteElement&& write_element) {
  while (!stack.empty()) {
    WriteFrame<N>& f = stack.back();
    if (!f.next) {
      w.out += f.close;
      stack.pop_back();
      continue;
    }
    const N child = f.next;
    f.next = next_sibling(child);
    if (is_text(child)) append_escaped(w.out, text_of(child), false);
    else if (is_element(child)) write_element(child);
  }
}

// An SVG or MathML subtree written as XML in its own namespace, names and
// attributes in their proper case.
template <class N>
void write_foreign(N top, Walk<N>& w) {
  std::vector<WriteFrame<N>> stack;
  auto open = [&](N node, bool root) {
    std::string name = foreign_name(node);
    if (foreign_dropped(node, name)) return;
    w.out += '<';
    w.out += name;
    write_foreign_attributes(node, name, root, w);
    if (!first_child(node)) {
      w.out += "/>";
      return;
    }
    w.out += '>';
    stack.push_back({first_child(node), "</" + name + ">"});
  };
  open(top, true);
  write_frames(stack, w, [&](N child) { open(child, false); });
}

// Second pass: the body written out, each element as its rule says; a
// section of a document leaves out the body's start or end tag.
template <class N>
void write_body(N body, Walk<N>& w, bool open = true, bool close = true) {
  if (open) {
    w.out += "<body";
    if (body) write_attributes(body, "body", nullptr, w);
    w.out += ">";
  }
  if (!body) {
    if (close) w.out += "</body>\n";
    return;
  }
  std::vector<WriteFrame<N>> stack{{first_child(body), close ? "</body>\n" : ""}};
  auto write_element = [&](N child) {
    if (is_foreign(child)) {
      write_foreign(child, w);
      return;
    }
    std::string name = tag_name(child);
    const ElementRule* rule = nullptr;
    Fate fate = fate_of(name, &rule);
    if (fate == Fate::Drop) return;
    const N parent = parent_of(child);
    if (name == "hr" && attr_value(child, kPageBreakMark)) {
      // A page break stands where a block may; inside a phrase it is dropped.
      auto pit = w.block_after.find(parent);
      std::string pname = tag_name(parent);
      if (pname == "body" || (pit != w.block_after.end() && pit->second && !phrasing_only(pname)))
        w.out += "<div style=\"page-break-before: always\"></div>";
      return;
    }
    const char* style = nullptr;
    std::string as = written_name(child, w, &style);
    if (as.empty()) return;
    if (as == "img" && !attr_value(child, "src")) return;  // an image without a source cannot be shown
    w.out += '<';
    w.out += as;
    write_attributes(child, as, style, w);
    if (is_void(as)) {
      w.out += "/>";
      return;
    }
    w.out += '>';
    stack.push_back({first_child(child), "</" + as + ">"});
  };
  write_frames(stack, w, write_element);  // comments and the document type are left out
}

// The end of the tag that starts at `i` (its '>'), quotes respected.
std::size_t tag_end(std::string_view s, std::size_t i) {
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    if (s[k] == '"' || s[k] == '\'') {
      k = s.find(s[k], k + 1);
      if (k == std::string_view::npos) return k;
    } else if (s[k] == '>') {
      return k;
    }
  }
  return std::string_view::npos;
}

// Prepares markup written for XML-minded readers for the HTML parser:
// "<mbp:pagebreak/>" becomes a marked rule and other empty "mbp:" elements
// go; the "guide" block goes; an empty-element tag of a non-void element
// ("<a id=x/>", "<mbp:nu/>") gets its end tag, so it holds nothing that
// follows it.
std::string normalize_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 32);
  std::size_t copied = 0;
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    std::size_t n = i + 1;
    bool end_tag = n < s.size() && s[n] == '/';
    if (end_tag) ++n;
    if (n >= s.size() || !((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z'))) continue;
    std::size_t close = tag_end(s, i);
    if (close == std::string_view::npos) break;
    std::size_t name_end = n;
    while (name_end < close && name_char(s[name_end])) ++name_end;
    std::string name = lower(s.substr(n, name_end - n));
    bool empty_tag = !end_tag && s[close - 1] == '/';
    if (name == "guide" && !end_tag) {
      // Everything up to the guide's end tag goes.
      std::size_t stop = close;
      for (std::size_t k = s.find("</", close); k != std::string_view::npos; k = s.find("</", k + 2)) {
        if (lower(s.substr(k + 2, 5)) == "guide") {
          stop = tag_end(s, k);
          break;
        }
      }
      if (stop == std::string_view::npos) stop = s.size() - 1;
      out.append(s.substr(copied, i - copied));
      copied = empty_tag ? close + 1 : stop + 1;
      i = copied - 1;
      continue;
    }
    if (name.starts_with("mbp:")) {
      out.append(s.substr(copied, i - copied));
      copied = close + 1;
      if (name == "mbp:pagebreak" && !end_tag) {
        out += "<hr ";
        out += kPageBreakMark;
        out += ">";
      } else if (!empty_tag && name != "mbp:pagebreak") {
        out.append(s.substr(i, close + 1 - i));  // an element with content stays
      }
      i = close;
      continue;
    }
    if (empty_tag && !is_void(name) && !in(name, {"meta", "link", "base", "input", "param", "source", "area"})) {
      out.append(s.substr(copied, close + 1 - copied));
      out += "</" + name + ">";
      copied = close + 1;
    }
    i = close;
  }
  out.append(s.substr(copied));
  return out;
}

struct OutputDeleter {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

// A quick bound on how deep the parsed tree can get: start tags that hold
// content minus end tags.
bool too_deep(std::string_view s) {
  std::size_t depth = 0;
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (i + 1 >= s.size()) break;
    char c = s[i + 1];
    if (c == '/') {
      if (depth > 0) --depth;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      auto close = s.find('>', i);
      if (close == std::string_view::npos) break;
      if (s[close - 1] == '/') continue;
      std::size_t n = i + 1;
      while (n < close && s[n] != ' ' && s[n] != '\t' && s[n] != '\n' && s[n] != '\r') ++n;
      std::string name = lower(s.substr(i + 1, n - i - 1));
      if (is_void(name) || in(name, {"p", "li", "dt", "dd", "td", "th", "tr", "meta", "link", "input", "param",
                                     "source", "area", "base", "option"}))
        continue;
      if (++depth > kMaxRepairDepth) return true;
    }
  }
  return false;
}

}  // namespace

bool is_well_formed_xml(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr,
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  xmlFreeDoc(doc);
  return true;
}

namespace {

// The XML declaration, the html start tag and the head.
template <class N>
void write_prolog(N root, N head, Walk<N>& w) {
  w.out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"";
  if (const char* lang = root ? attr_value(root, "lang") : nullptr; lang && *lang) {
    w.out += " lang=\"";
    append_escaped(w.out, lang, true);
    w.out += '"';
  }
  w.out += ">\n";
  write_head(head, w);
}

// The document written out from its root, head and body (either may be
// missing), after the measuring pass.
template <class N>
Result<std::string> write_document(N root, N head, N body, std::size_t size_hint, std::string_view title,
                                   const DocumentLinkCheck& other_document) {
  Walk<N> w;
  w.title = title;
  w.other_document = &other_document;
  if (auto s = measure(root, w); !s) return std::unexpected(std::move(s.error()));
  w.out.reserve(size_hint + size_hint / 8 + 256);
  write_prolog(root, head, w);
  write_body(body, w);
  w.out += "</html>\n";
  return std::move(w.out);
}

// The first head and body elements among the root's children.
template <class N>
std::pair<N, N> head_and_body(N root) {
  N head = nullptr, body = nullptr;
  for (N k = first_child(root); k; k = next_sibling(k)) {
    if (!is_element(k)) continue;
    std::string name = tag_name(k);
    if (name == "head" && !head) head = k;
    if (name == "body" && !body) body = k;
  }
  return {head, body};
}

struct XmlDocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// True when the XML tree holds only what the walk reads the same way as the
// HTML parser's tree: elements of XHTML (or no namespace), SVG and MathML
// without undeclared prefixes, attribute values of plain text, and no
// entity references. Walked through the parent links, without a stack.
bool simple_xml_tree(const xmlNode* root) {
  const xmlNode* n = root;
  while (n) {
    if (n->type == XML_ENTITY_REF_NODE || n->type == XML_ENTITY_NODE || n->type == XML_XINCLUDE_START) return false;
    if (n->type == XML_ELEMENT_NODE) {
      if (n->ns && n->ns->href) {
        std::string_view ns = chars(n->ns->href);
        if (ns != kXhtmlNs && ns != kSvgNs && ns != kMathNs) return false;
      }
      if (std::string_view(chars(n->name)).find(':') != std::string_view::npos) return false;
      for (const xmlAttr* a = n->properties; a; a = a->next)
        if (a->children && (a->children->type != XML_TEXT_NODE || a->children->next)) return false;
    }
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n != root && !n->next) n = n->parent;
    if (n == root) break;
    n = n->next;
  }
  return true;
}

// The markup prepared for the HTML parser and the parser's tree of it; the
// tree points into the markup, so both stay in place together.
struct ParsedMarkup {
  std::string markup;
  std::unique_ptr<GumboOutput, OutputDeleter> output;
};

Status parse_markup(std::string_view html, ParsedMarkup& into) {
  if (too_deep(html)) return std::unexpected(Error::invalid_data("Chapter markup is nested too deeply"));
  into.markup = normalize_markup(html);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  into.output.reset(gumbo_parse_with_options(&options, into.markup.data(), into.markup.size()));
  if (!into.output) return std::unexpected(Error::invalid_data("Chapter markup could not be parsed"));
  return {};
}

}  // namespace

Result<std::string> repair_to_xhtml(std::string_view html, std::string_view title,
                                    const DocumentLinkCheck& other_document) {
  ParsedMarkup parsed;
  if (auto s = parse_markup(html, parsed); !s) return std::unexpected(std::move(s.error()));
  const GumboNode* root = parsed.output->root;
  auto [head, body] = head_and_body(root);
  return write_document(root, head, body, html.size(), title, other_document);
}

std::optional<Result<std::string>> repair_xml_to_xhtml(std::string_view xml, std::string_view title,
                                                       const DocumentLinkCheck& other_document) {
  if (xml.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  // Entity declarations (only possible before the root) go to the HTML path
  // unread, so no expansion is ever attempted.
  const std::size_t root_at = xml.find("<html");
  if (xml.substr(0, root_at).find("<!ENTITY") != std::string_view::npos) return std::nullopt;
  // The text is UTF-8 whatever its declaration says; no network, no DTD,
  // entities left as references (which send the markup to the HTML path).
  std::unique_ptr<xmlDoc, XmlDocDeleter> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || space_of(root) != Space::Html || tag_name(root) != "html" || !simple_xml_tree(root))
    return std::nullopt;
  auto [head, body] = head_and_body(root);
  return write_document(root, head, body, xml.size(), title, other_document);
}

struct SectionedRepair::State {
  Walk<const GumboNode*> walk;
  std::vector<LaterLink> later_links;  // offsets into `out`
  std::vector<std::uint8_t>* out;
  DocumentLinkCheck other_document;
  bool started = false;

  // Moves what the walk wrote to the document.
  void flush(std::size_t first_new_link) {
    for (std::size_t i = first_new_link; i < later_links.size(); ++i) later_links[i].at += out->size();
    out->insert(out->end(), walk.out.begin(), walk.out.end());
    walk.out.clear();
  }
};

SectionedRepair::SectionedRepair(std::string_view title, std::vector<std::uint8_t>& out,
                                 DocumentLinkCheck other_document)
    : state_(std::make_unique<State>()) {
  state_->other_document = std::move(other_document);
  state_->walk.other_document = &state_->other_document;
  state_->walk.title = title;
  state_->walk.later_links = &state_->later_links;
  state_->out = &out;
}

SectionedRepair::~SectionedRepair() = default;

Status SectionedRepair::add(std::string_view html) {
  ParsedMarkup parsed;  // lives until the section is written
  if (auto s = parse_markup(html, parsed); !s) return std::unexpected(std::move(s.error()));
  auto& w = state_->walk;
  // What the last section's parse knew of its nodes goes with it.
  w.block_after.clear();
  w.holds_block.clear();
  w.ids.clear();
  const GumboNode* root = parsed.output->root;
  if (auto s = measure(root, w); !s) return std::unexpected(std::move(s.error()));
  auto [head, body] = head_and_body(root);
  std::size_t first_new_link = state_->later_links.size();
  if (!state_->started) write_prolog(root, head, w);
  write_body(body, w, !state_->started, false);
  state_->started = true;
  state_->flush(first_new_link);
  return {};
}

void SectionedRepair::finish() {
  auto& w = state_->walk;
  if (!state_->started) {
    write_prolog<const GumboNode*>(nullptr, nullptr, w);
    w.out += "<body>";
  }
  w.out += "</body>\n</html>\n";
  state_->flush(state_->later_links.size());
  // Links to ids the document never wrote lose their href, as in a document
  // repaired whole.
  std::vector<std::uint8_t>& out = *state_->out;
  std::size_t kept = 0, from = 0;
  auto keep_up_to = [&](std::size_t end) {
    if (kept != from) std::memmove(out.data() + kept, out.data() + from, end - from);
    kept += end - from;
  };
  for (const auto& link : state_->later_links) {
    if (w.written_ids.count(link.id)) continue;
    keep_up_to(link.at);
    from = link.at + link.length;
  }
  if (from > 0) {
    keep_up_to(out.size());
    out.resize(kept);
  }
  state_->later_links.clear();
}

}  // namespace pellix::mobi
