/*
 * Rewrites HTML text before it is parsed, so that elements nested deeper than a limit lose their
 * tags but keep their text. A scanner goes through the input once, splitting it as an HTML
 * tokenizer would and keeping a stack that imitates the tree builder's open elements, implied
 * closings and table parts included. Edits go to an output buffer strictly from left to right, and
 * input without edits yields no new text. On request the same pass renames noscript elements to
 * raw-text elements and reports where they start in the output.
 */
#include "compiler/nesting_limit.hpp"

#include <gumbo.h>

#include <array>
#include <unordered_map>

#include "util/ascii.hpp"

namespace pellix::compiler {

namespace {

// Means "not found", and as a scan position "stop": it is larger than any input, so the main loop
// ends on it.
constexpr std::size_t npos = std::string_view::npos;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
using util::ascii_lower;

// `word` (lower case) at `at`, letters compared without regard to case.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  // The first test keeps the subtraction from wrapping when `at` lies past the end.
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (ascii_lower(s[at + k]) != word[k]) return false;
  }
  return true;
}

// The position of the first end tag "</name" (followed by white space, "/",
// ">" or the end) at or after `from`; npos when there is none.
std::size_t find_end_tag(std::string_view s, std::string_view name, std::size_t from) {
  for (std::size_t k = s.find("</", from); k != npos; k = s.find("</", k + 2)) {
    if (!starts_with_ci(s, k + 2, name)) continue;
    const std::size_t after = k + 2 + name.size();
    // The character after the name must end it, so "</styles>" does not close "style".
    if (after == s.size() || is_space(s[after]) || s[after] == '/' || s[after] == '>') return k;
  }
  return npos;
}

// One tag as read from the input. The name is a view into that input with its case unchanged.
struct Tag {
  std::size_t begin = 0;  // the "<"
  std::size_t end = 0;    // just past the ">"
  std::string_view name;
  bool self_closing = false;
  bool font_attribute = false;  // color, face or size: breaks out of foreign content on font
};

// Reads the tag whose "<" is at `at`; none when the input ends inside it
// (the tokenizer then drops the tag).
std::optional<Tag> read_tag(std::string_view s, std::size_t at, bool end_tag) {
  Tag tag;
  tag.begin = at;
  std::size_t i = at + (end_tag ? 2 : 1);
  const std::size_t name_start = i;
  while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  tag.name = s.substr(name_start, i - name_start);
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '/') {
      // Only a slash directly before ">" makes the tag self-closing; any other slash just
      // separates attributes.
      if (i + 1 < s.size() && s[i + 1] == '>') {
        tag.self_closing = true;
        tag.end = i + 2;
        return tag;
      }
      ++i;
    } else if (c == '>') {
      tag.end = i + 1;
      return tag;
    } else {
      const std::size_t attr_start = i++;  // a first "=" belongs to the name
      while (i < s.size() && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
      const std::size_t attr_len = i - attr_start;
      // The length is compared first because the prefix test alone would also accept "faces" or
      // "sizes".
      if (attr_len == 4 && (starts_with_ci(s, attr_start, "face") || starts_with_ci(s, attr_start, "size"))) {
        tag.font_attribute = true;
      } else if (attr_len == 5 && starts_with_ci(s, attr_start, "color")) {
        tag.font_attribute = true;
      }
      while (i < s.size() && is_space(s[i])) ++i;
      if (i < s.size() && s[i] == '=') {
        ++i;
        while (i < s.size() && is_space(s[i])) ++i;
        // A quoted value may contain ">" without ending the tag. In an unquoted one a slash is
        // content, so <a href=x/> is not self-closing.
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
          const std::size_t close = s.find(s[i], i + 1);
          if (close == npos) return std::nullopt;
          i = close + 1;
        } else {
          while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
        }
      }
    }
  }
  return std::nullopt;
}

// Elements without content or end tag. They never go on the stack and so use up no depth.
bool is_void(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMAGE: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR: case GUMBO_TAG_MENUITEM:
      return true;
    default:
      return false;
  }
}

// Start tags that implicitly end an open p. Missing one here would make the stack deeper than the
// real tree and drop tags too early.
bool closes_p(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P:
    case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_LI: case GUMBO_TAG_DD: case GUMBO_TAG_DT:
    case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

bool is_heading(GumboTag t) { return t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6; }

// HTML start tags that end SVG or MathML content when met inside it; font does so only with one of
// its three attributes.
bool breaks_out_of_foreign(GumboTag t, const Tag& tag) {
  switch (t) {
    case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_BODY:
    case GUMBO_TAG_BR: case GUMBO_TAG_CENTER: case GUMBO_TAG_CODE: case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_EM: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: case GUMBO_TAG_HEAD: case GUMBO_TAG_HR: case GUMBO_TAG_I: case GUMBO_TAG_IMG:
    case GUMBO_TAG_LI: case GUMBO_TAG_LISTING: case GUMBO_TAG_MENU: case GUMBO_TAG_META:
    case GUMBO_TAG_NOBR: case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_RUBY:
    case GUMBO_TAG_S: case GUMBO_TAG_SMALL: case GUMBO_TAG_SPAN: case GUMBO_TAG_STRONG:
    case GUMBO_TAG_STRIKE: case GUMBO_TAG_SUB: case GUMBO_TAG_SUP: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TT: case GUMBO_TAG_U: case GUMBO_TAG_UL: case GUMBO_TAG_VAR:
      return true;
    case GUMBO_TAG_FONT:
      return tag.font_attribute;
    default:
      return false;
  }
}

bool is_integration_point(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_MI: case GUMBO_TAG_MO: case GUMBO_TAG_MN: case GUMBO_TAG_MS: case GUMBO_TAG_MTEXT:
    case GUMBO_TAG_ANNOTATION_XML: case GUMBO_TAG_FOREIGNOBJECT: case GUMBO_TAG_DESC: case GUMBO_TAG_TITLE:
      return true;
    default:
      return false;
  }
}

// Names whose search runs in table scope, where only html, table and template are boundaries and
// not, for example, a cell.
bool is_table_structure(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_CAPTION: case GUMBO_TAG_COLGROUP:
      return true;
    default:
      return false;
  }
}

// One open element. An element whose start tag was dropped keeps its entry, so that its end tag
// can be recognised and dropped as well.
struct Entry {
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string unknown_name;  // lower case, for tags the tag table does not know
  bool phantom = false;      // its start tag was dropped
  bool foreign = false;      // SVG or MathML
  bool integration = false;  // foreign element whose content is HTML again
};

// Holds the state of a single pass; run() moves the results out, so each input needs a scanner of
// its own. Entries within the limit lie at the bottom of the stack and phantoms above them,
// because closing an entry also closes everything above it.
class Scanner {
 public:
  Scanner(std::string_view html, std::size_t max_depth, bool rename_noscript)
      : in_(html), max_depth_(max_depth), rename_noscript_(rename_noscript) {
    counts_.fill(0);
  }

  PreparedMarkup run() {
    std::size_t i = 0;
    while (i < in_.size()) {
      const std::size_t lt = in_.find('<', i);
      // Text counts before the tag that follows it, as that tag may be a noscript whose new name
      // depends on whether the body has begun.
      if (!body_started_) note_text(i, lt == npos ? in_.size() : lt);
      if (lt == npos || lt + 1 >= in_.size()) break;
      i = lt;
      const char c = in_[i + 1];
      if (c == '!') {
        i = skip_declaration(i);
      } else if (c == '?') {
        // "<?" opens a bogus comment that runs to the next ">".
        i = skip_past_gt(i + 2);
      } else if (c == '/') {
        if (i + 2 >= in_.size()) break;
        const char d = in_[i + 2];
        if (d == '>') {
          i += 3;
        } else if (!is_alpha(d)) {
          // "</" before anything but a letter is a bogus comment too, while "</>" above vanishes
          // altogether.
          i = skip_past_gt(i + 2);
        } else {
          auto tag = read_tag(in_, i, true);
          // A tag cut off by the end of the input is left alone; the tail is copied unchanged
          // below.
          if (!tag) break;
          end_tag(*tag);
          i = tag->end;
        }
      } else if (is_alpha(c)) {
        auto tag = read_tag(in_, i, false);
        if (!tag) break;
        // May jump far beyond the tag, to the end tag of raw text or to npos.
        i = start_tag(*tag);
      } else {
        // A "<" that opens nothing is plain text, so scanning goes on one character later.
        ++i;
      }
    }
    PreparedMarkup result;
    // Without edits the text stays unset, which tells the caller to go on using the input.
    if (changed_) {
      out_.append(in_.substr(copied_));
      result.text = std::move(out_);
    }
    result.noscript_starts = std::move(noscript_starts_);
    return result;
  }

 private:
  // ---- output ----
  void flush_to(std::size_t pos) {
    // Everything before copied_ has been copied or replaced already, so edits must come in input
    // order; a smaller `pos` would wrap the length.
    out_.append(in_.substr(copied_, pos - copied_));
    copied_ = pos;
    changed_ = true;
  }
  void replace(std::size_t begin, std::size_t end, std::string_view with) {
    // The input between the last edit and `begin` is copied, then the replaced range is stepped
    // over. An empty `with` deletes it.
    flush_to(begin);
    out_.append(with);
    copied_ = end;
  }
  // Maps an input position at or after copied_ to the output: with 10 bytes written and copied_ at
  // 14, input position 20 becomes 10 + 6 = 16.
  std::size_t out_pos(std::size_t in_pos) const { return out_.size() + (in_pos - copied_); }

  // ---- where the tree builder stands: head or body ----
  // Text other than white space before the body starts the body.
  void note_text(std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (!is_space(in_[k])) {
        body_started_ = true;
        return;
      }
    }
  }

  // Elements that may stand in the head leave the state alone; any other start tag begins the
  // body. The state never goes back.
  void note_start_tag(GumboTag t) {
    switch (t) {
      case GUMBO_TAG_HTML: case GUMBO_TAG_HEAD: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT:
      case GUMBO_TAG_BGSOUND: case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_NOFRAMES:
      case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_TITLE:
      case GUMBO_TAG_NOSCRIPT:
        return;
      default:
        body_started_ = true;
    }
  }

  bool in_head() const { return !body_started_ && !head_closed_; }

  // ---- tokenizer skips ----
  std::size_t skip_past_gt(std::size_t from) const {
    const std::size_t gt = in_.find('>', from);
    return gt == npos ? in_.size() : gt + 1;
  }

  std::size_t skip_declaration(std::size_t at) {
    if (starts_with_ci(in_, at, "<!--")) {
      std::size_t j = at + 4;
      // "<!-->" and "<!--->" are complete, empty comments, so they are tested before the search
      // for a closing "--".
      if (j < in_.size() && in_[j] == '>') return j + 1;
      if (starts_with_ci(in_, j, "->")) return j + 2;
      // Moves by one, not two, so that overlapping dashes are found: in "--->" the first pair is
      // followed by "-", the second by ">".
      for (std::size_t k = in_.find("--", j); k != npos; k = in_.find("--", k + 1)) {
        if (starts_with_ci(in_, k + 2, ">")) return k + 3;
        if (starts_with_ci(in_, k + 2, "!>")) return k + 4;
      }
      return in_.size();
    }
    // Outside foreign content a CDATA opening is a bogus comment that ends at the first ">". The
    // count covers foreign elements anywhere on the stack, not just the innermost.
    if (foreign_entries_ > 0 && in_.substr(at).starts_with("<![CDATA[")) return cdata_as_text(at);
    return skip_past_gt(at + 2);
  }

  // A CDATA section of foreign content becomes the same characters written
  // as escaped text: the tree builder makes the same text of it, and some
  // CDATA sections in tables otherwise trip an assertion of the tree builder.
  std::size_t cdata_as_text(std::size_t at) {
    // The opening "<![CDATA[" is nine characters long. A section without "]]>" runs to the end of
    // the input.
    const std::size_t close = in_.find("]]>", at + 9);
    const std::size_t content_end = close == npos ? in_.size() : close;
    const std::size_t end = close == npos ? in_.size() : close + 3;
    std::string text;
    for (const char c : in_.substr(at + 9, content_end - at - 9)) {
      // "&" is escaped as well, or a literal "&lt;" in the section would turn into "<". As an
      // example, <![CDATA[a<b]]> becomes a&lt;b.
      if (c == '&') {
        text += "&amp;";
      } else if (c == '<') {
        text += "&lt;";
      } else {
        text += c;
      }
    }
    replace(at, end, text);
    return end;
  }

  // ---- stack ----
  bool in_foreign() const { return !stack_.empty() && stack_.back().foreign && !stack_.back().integration; }

  // Unknown names share one tag value, so they are counted by lower-case name. A count of zero
  // spares callers a walk through the whole stack.
  std::uint32_t& count_of(GumboTag t, std::string_view lower_name) {
    if (t != GUMBO_TAG_UNKNOWN) return counts_[t];
    return unknown_counts_[std::string(lower_name)];
  }

  static std::string lower(std::string_view name) { return util::ascii_lowered(name); }

  bool matches(const Entry& e, GumboTag t, std::string_view lower_name) const {
    return e.tag == t && (t != GUMBO_TAG_UNKNOWN || e.unknown_name == lower_name);
  }

  // Opens an element, or at the limit deletes its start tag and leaves a phantom. With a limit of
  // 2, <div><div><div>x</div></div></div> becomes <div><div>x</div></div>: the third start tag
  // finds depth_ at 2 and goes, and the first end tag goes with it.
  void push(GumboTag t, std::string_view name, const Tag& tag, bool foreign, bool integration) {
    Entry e;
    e.tag = t;
    if (t == GUMBO_TAG_UNKNOWN) e.unknown_name = lower(name);
    e.foreign = foreign;
    e.integration = integration;
    if (depth_ >= max_depth_) {
      e.phantom = true;
      replace(tag.begin, tag.end, {});
    } else {
      ++depth_;
    }
    // Phantoms are counted too; otherwise their end tags would be taken for strays and stay in the
    // output.
    ++count_of(t, e.unknown_name);
    if (e.foreign) ++foreign_entries_;
    stack_.push_back(std::move(e));
  }

  // Undoes push() counter by counter. The stack must not be empty, and the counts come first
  // because the entry dies with pop_back().
  void pop() {
    Entry& e = stack_.back();
    if (!e.phantom) --depth_;
    if (e.foreign) --foreign_entries_;
    --count_of(e.tag, e.unknown_name);
    stack_.pop_back();
  }

  // Stops a search for an open element named `target` (a scope boundary).
  static bool stops_search(const Entry& e, GumboTag target) {
    if (e.phantom) return false;  // the tree builder never saw it
    // Among foreign elements only those that hold HTML content are boundaries; the search passes
    // through the others.
    if (e.foreign) return e.integration;
    if (is_table_structure(target)) {
      return e.tag == GUMBO_TAG_HTML || e.tag == GUMBO_TAG_TABLE || e.tag == GUMBO_TAG_TEMPLATE;
    }
    switch (e.tag) {
      case GUMBO_TAG_APPLET: case GUMBO_TAG_CAPTION: case GUMBO_TAG_HTML: case GUMBO_TAG_TABLE:
      case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_MARQUEE: case GUMBO_TAG_OBJECT:
      case GUMBO_TAG_TEMPLATE:
        return true;
      // Boundaries that depend on the target: an li in a nested list must not close the li around
      // that list, and a button shields a p outside it.
      case GUMBO_TAG_BUTTON:
        return target == GUMBO_TAG_P;
      case GUMBO_TAG_OL: case GUMBO_TAG_UL:
        return target == GUMBO_TAG_LI;
      case GUMBO_TAG_DL:
        return target == GUMBO_TAG_DD || target == GUMBO_TAG_DT;
      default:
        return false;
    }
  }

  // The index of the nearest open element accepted by `accept` within scope
  // of `target`; npos when there is none.
  template <class Accept>
  std::size_t find_open(GumboTag target, Accept accept) const {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      // Accepting comes before stopping, so an element that is itself a boundary, such as a table,
      // can still be found.
      if (accept(stack_[k])) return k;
      if (stops_search(stack_[k], target)) return npos;
    }
    return npos;
  }

  std::size_t find_open(GumboTag target) const {
    return find_open(target, [target](const Entry& e) { return e.tag == target; });
  }

  // Closes everything above `index`, and with `inclusive` that entry too; without it the entry
  // becomes the top.
  void pop_to(std::size_t index, bool inclusive) {
    while (stack_.size() > index + (inclusive ? 0 : 1)) pop();
  }

  // Does nothing when the element is not open or lies behind a scope boundary.
  void close_if_open(GumboTag target) {
    if (counts_[target] == 0) return;
    if (const std::size_t k = find_open(target); k != npos) pop_to(k, true);
  }

  // ---- tags ----
  std::size_t start_tag(const Tag& tag) {
    // The length is passed along because the name is a slice of the input without a terminator.
    const GumboTag t = gumbo_tagn_enum(tag.name.data(), static_cast<unsigned>(tag.name.size()));
    if (!body_started_) note_start_tag(t);
    if (in_foreign()) {
      // In foreign content most HTML rules do not apply: the element is simply opened, or skipped
      // when self-closing. A breakout tag first closes entries down to HTML content and then goes
      // through the HTML rules below.
      if (!breaks_out_of_foreign(t, tag)) {
        if (!tag.self_closing) push(t, tag.name, tag, true, is_integration_point(t));
        return tag.end;
      }
      while (in_foreign()) pop();
    }
    switch (t) {
      case GUMBO_TAG_SVG:
      case GUMBO_TAG_MATH:
        if (!tag.self_closing) push(t, tag.name, tag, true, false);
        return tag.end;
      // These are never put on the stack, so the limit counts levels below the body.
      case GUMBO_TAG_HTML:
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_BODY:
        return tag.end;
      case GUMBO_TAG_PLAINTEXT:
        close_if_open(GUMBO_TAG_P);
        return npos;  // everything after it is text
      case GUMBO_TAG_NOSCRIPT:
        // Without renaming, noscript is treated as an ordinary element with markup inside.
        if (rename_noscript_) return noscript(tag);
        break;
      case GUMBO_TAG_XMP:
        close_if_open(GUMBO_TAG_P);
        return raw_text_end("xmp", tag.end);
      // Raw text is skipped up to its end tag, so a "<div>" in a script opens nothing. These
      // elements get no stack entry.
      case GUMBO_TAG_STYLE: return raw_text_end("style", tag.end);
      case GUMBO_TAG_IFRAME: return raw_text_end("iframe", tag.end);
      case GUMBO_TAG_NOEMBED: return raw_text_end("noembed", tag.end);
      case GUMBO_TAG_NOFRAMES: return raw_text_end("noframes", tag.end);
      case GUMBO_TAG_SCRIPT: return raw_text_end("script", tag.end);
      case GUMBO_TAG_TEXTAREA: return raw_text_end("textarea", tag.end);
      case GUMBO_TAG_TITLE: return raw_text_end("title", tag.end);
      default:
        break;
    }
    if (is_void(t)) {
      if (t == GUMBO_TAG_HR) close_if_open(GUMBO_TAG_P);
      return tag.end;
    }
    if (closes_p(t)) close_if_open(GUMBO_TAG_P);
    switch (t) {
      case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
      case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
        // Only a heading that is the innermost open element is closed; one further out stays open.
        if (!stack_.empty() && is_heading(stack_.back().tag)) pop();
        break;
      case GUMBO_TAG_LI:
        close_if_open(GUMBO_TAG_LI);
        break;
      case GUMBO_TAG_DD:
      case GUMBO_TAG_DT: {
        // dd and dt close each other. Searching with dd as the target makes an enclosing dl the
        // boundary.
        const std::size_t k = find_open(GUMBO_TAG_DD, [](const Entry& e) {
          return e.tag == GUMBO_TAG_DD || e.tag == GUMBO_TAG_DT;
        });
        if (k != npos) pop_to(k, true);
        break;
      }
      case GUMBO_TAG_OPTION:
        // Looks at the innermost element only, unlike the scoped searches of the other cases.
        if (!stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTION) pop();
        break;
      case GUMBO_TAG_OPTGROUP:
        if (!stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTION) pop();
        if (!stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTGROUP) pop();
        break;
      case GUMBO_TAG_A: close_if_open(GUMBO_TAG_A); break;
      case GUMBO_TAG_BUTTON: close_if_open(GUMBO_TAG_BUTTON); break;
      case GUMBO_TAG_NOBR: close_if_open(GUMBO_TAG_NOBR); break;
      case GUMBO_TAG_TR:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_COLGROUP:
        if (!enter_table_part(t)) return tag.end;  // outside a table the tree builder ignores it
        break;
      default:
        break;
    }
    // Comes after all implied closings, so the depth is measured where the element will really be
    // placed: the hundredth sibling li sits no deeper than the first.
    push(t, tag.name, tag, false, false);
    return tag.end;
  }

  // Closes what a table part closes; false when no table is open in scope.
  bool enter_table_part(GumboTag t) {
    const auto is_section = [](GumboTag g) {
      return g == GUMBO_TAG_TBODY || g == GUMBO_TAG_THEAD || g == GUMBO_TAG_TFOOT || g == GUMBO_TAG_TABLE;
    };
    std::size_t k = npos;
    if (t == GUMBO_TAG_TD || t == GUMBO_TAG_TH) {
      // A cell belongs in the nearest row, or failing that in the nearest section or table, where
      // a row is then implied.
      k = find_open(GUMBO_TAG_TR, [&](const Entry& e) { return e.tag == GUMBO_TAG_TR || is_section(e.tag); });
    } else if (t == GUMBO_TAG_TR) {
      k = find_open(GUMBO_TAG_TR, [&](const Entry& e) { return is_section(e.tag); });
    } else {
      k = find_open(GUMBO_TAG_TABLE, [](const Entry& e) { return e.tag == GUMBO_TAG_TABLE; });
    }
    if (k == npos) return false;
    // Keeps the found container open as the top entry, which the tests below rely on.
    pop_to(k, false);
    // A row directly in a table gets an implied body section; a cell an
    // implied row (and section) too.
    const GumboTag open = stack_.back().tag;
    const bool cell = t == GUMBO_TAG_TD || t == GUMBO_TAG_TH;
    // For <table><td> both lines apply: tbody is pushed, then tr, so the cell is the fourth level
    // counted from the table. Directly in a tbody only the row is added.
    if ((cell || t == GUMBO_TAG_TR) && open == GUMBO_TAG_TABLE) push_implied(GUMBO_TAG_TBODY);
    if (cell && stack_.back().tag != GUMBO_TAG_TR) push_implied(GUMBO_TAG_TR);
    return true;
  }

  // An element the tree builder creates without a tag of its own.
  void push_implied(GumboTag t) {
    Entry e;
    e.tag = t;
    // There is no source tag to delete here, so only the bookkeeping changes; the level counts
    // towards the limit like any other.
    e.phantom = depth_ >= max_depth_;
    if (!e.phantom) ++depth_;
    ++counts_[t];
    stack_.push_back(std::move(e));
  }

  void end_tag(const Tag& tag) {
    const GumboTag t = gumbo_tagn_enum(tag.name.data(), static_cast<unsigned>(tag.name.size()));
    if (t == GUMBO_TAG_HEAD) head_closed_ = true;
    // A stray br end tag creates a br element, which begins the body.
    if (t == GUMBO_TAG_BR) body_started_ = true;
    if (t == GUMBO_TAG_HTML || t == GUMBO_TAG_BODY || t == GUMBO_TAG_HEAD || t == GUMBO_TAG_BR) return;
    const std::string name = t == GUMBO_TAG_UNKNOWN ? lower(tag.name) : std::string();
    if (count_of(t, name) == 0) return;  // nothing open by that name: the tree builder ignores it
    const std::size_t k = find_open(t, [&](const Entry& e) { return matches(e, t, name); });
    // Open but out of scope: the end tag closes nothing and stays in the text.
    if (k == npos) return;
    // Read before pop_to(), which destroys the entry.
    const bool phantom = stack_[k].phantom;
    pop_to(k, true);
    // Left in place, this end tag would close an outer element of the same name whose start tag
    // was kept.
    if (phantom) replace(tag.begin, tag.end, {});
  }

  // The position of the end tag closing raw text that starts at `from`; npos
  // (the rest is text) when there is none.
  std::size_t raw_text_end(std::string_view name, std::size_t from) const {
    // Gives the start of the end tag, not its end, so the main loop reads that tag itself.
    return find_end_tag(in_, name, from);
  }

  // Renames a noscript element to a raw-text element that the tree builder
  // places where it places noscript (in the head while the head is open, else
  // in the body), one whose end tag does not occur inside the noscript's text.
  std::size_t noscript(const Tag& tag) {
    const std::size_t close = find_end_tag(in_, "noscript", tag.end);
    const std::string_view content = in_.substr(tag.end, (close == npos ? in_.size() : close) - tag.end);
    // Each place has two candidates. The second serves when the text contains an end tag of the
    // first, which would cut the element short.
    const std::string_view first = in_head() ? "noframes" : "noembed";
    const std::string_view second = in_head() ? "style" : "iframe";
    std::string_view stand_in;
    if (find_end_tag(content, first, 0) == npos) {
      stand_in = first;
    } else if (find_end_tag(content, second, 0) == npos) {
      stand_in = second;
    } else {
      push(GUMBO_TAG_NOSCRIPT, tag.name, tag, false, false);  // left as markup
      return tag.end;
    }
    // Must come before the edit, because the position can only be computed while the tag has not
    // been flushed. It is the offset of the "<" in the output.
    noscript_starts_.push_back(static_cast<std::uint32_t>(out_pos(tag.begin)));
    // Only the name changes, so attributes survive: in the body <noscript class=a> becomes
    // <noembed class=a>.
    replace(tag.begin + 1, tag.begin + 1 + tag.name.size(), stand_in);
    if (close == npos) return npos;
    replace(close + 2, close + 2 + std::string_view("noscript").size(), stand_in);
    // Resumes at the end tag, since the content in between is now raw text and must not open
    // elements.
    return close;
  }

  std::string_view in_;
  std::size_t max_depth_;
  bool rename_noscript_;
  std::string out_;
  // Input position up to which the output is settled.
  std::size_t copied_ = 0;
  bool changed_ = false;
  std::vector<Entry> stack_;
  std::size_t depth_ = 0;  // entries that are not phantoms
  // Open entries by tag, phantoms included; kept in step with stack_ by push(), push_implied() and
  // pop().
  std::array<std::uint32_t, GUMBO_TAG_LAST + 1> counts_{};
  std::unordered_map<std::string, std::uint32_t> unknown_counts_;
  std::vector<std::uint32_t> noscript_starts_;
  bool body_started_ = false;
  bool head_closed_ = false;
  std::size_t foreign_entries_ = 0;  // SVG and MathML elements open
};

}  // namespace

// The input only has to live during the call, as the result owns its text.
PreparedMarkup prepare_markup(std::string_view html, std::size_t max_depth, bool rename_noscript) {
  return Scanner(html, max_depth, rename_noscript).run();
}

// None means that the input can be used as it is. Text is also returned when only a CDATA section
// was rewritten, even if no element was too deep.
std::optional<std::string> limit_nesting(std::string_view html, std::size_t max_depth) {
  return prepare_markup(html, max_depth, false).text;
}

}  // namespace pellix::compiler
