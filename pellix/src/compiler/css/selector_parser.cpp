// Parsing a selector list straight from the prelude text of a style rule.
// Comments separate tokens but are otherwise ignored; escapes in names and
// strings are decoded. Functional pseudo-classes that take selectors (:not,
// :is, :where) may not nest inside one another, so parsing and matching never
// go deeper than one argument level.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "compiler/css/selectors.hpp"
#include "util/ascii.hpp"

namespace pellix::compiler::css {
namespace {

// The limit is tested before each insertion, so a list of 4096 selectors parses and one more fails
// it. parse_list also reads selector arguments, so the list inside a :not, :is or :where has the
// same limit of its own.
constexpr std::size_t MAX_SELECTORS_PER_LIST = 4096;
constexpr std::size_t MAX_COMPOUNDS_PER_SELECTOR = 256;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Bytes from 0x80 up count as name characters, which keeps multi-byte UTF-8 sequences whole
// without decoding them. NUL counts too because consume_name turns it into U+FFFD; since peek()
// also returns NUL past the end, the end has to be tested for separately.
bool is_name_start(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80 || c == '\0';
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-'; }

using util::ascii_lower;
using util::ascii_lowered;

void append_utf8(std::string& out, std::uint32_t cp) {
  // Zero, surrogates and values above 0x10FFFF become U+FFFD, which then takes the three-byte
  // branch. Of the valid values, 0xE9 gives 0xC3 0xA9 and 0x20AC gives 0xE2 0x82 0xAC.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The sum is formed in 32 bits and clamped before it is narrowed, so 1020 + 5 yields 1023. Without
// the clamp a long selector could wrap a count round to a low rank.
std::uint16_t saturating_add(std::uint16_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(Specificity::MAX_COUNT, a + b));
}

void add_specificity(Specificity& into, const Specificity& s) {
  into.ids = saturating_add(into.ids, s.ids);
  into.classes = saturating_add(into.classes, s.classes);
  into.elements = saturating_add(into.elements, s.elements);
}

// Recursive descent over one cursor: parse_list reads complex selectors, each built from
// compounds, and parse_pseudo_class calls back into parse_list for selector arguments. What a
// method accepts is left behind the cursor, except that parse_list with in_argument stops on the
// closing ")" and its caller steps over it. A failure is passed straight up and abandons the whole
// parse, so neither the cursor nor partly filled outputs are put back.
class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : s_(text) {}

  // list := complex ("," complex)*, ending at the end of the text, or, when
  // `in_argument`, at the ")" closing a functional pseudo-class.
  bool parse_list(std::vector<ComplexSelector>& out, bool in_argument) {
    for (;;) {
      skip_ws_and_comments();
      ComplexSelector sel;
      // An empty selector fails here, which rejects "", "a,,b" and the trailing comma of "a,":
      // after a comma the loop needs another selector.
      if (!parse_complex(sel, in_argument)) return false;
      if (out.size() >= MAX_SELECTORS_PER_LIST) return false;
      out.push_back(std::move(sel));
      skip_ws_and_comments();
      if (at_end()) return !in_argument;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (in_argument && peek() == ')') return true;
      return false;
    }
  }

  bool at_end() const { return pos_ >= s_.size(); }

 private:
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }
  bool has(std::size_t ahead) const { return pos_ + ahead < s_.size(); }

  // Skips comments only; answers whether any was skipped.
  void skip_comments() {
    while (peek() == '/' && peek(1) == '*') {
      auto close = s_.find("*/", pos_ + 2);
      pos_ = close == std::string_view::npos ? s_.size() : close + 2;
    }
  }
  // Skips white space and comments; answers whether white space was seen.
  bool skip_ws_and_comments() {
    bool saw_ws = false;
    for (;;) {
      if (has(0) && is_ws(peek())) {
        saw_ws = true;
        ++pos_;
      } else if (peek() == '/' && peek(1) == '*') {
        skip_comments();
      } else {
        return saw_ws;
      }
    }
  }

  bool valid_escape(std::size_t at) const {
    return at + 1 < s_.size() && s_[at] == '\\' && s_[at + 1] != '\n' && s_[at + 1] != '\r' &&
           s_[at + 1] != '\f';
  }
  bool starts_name_char_at(std::size_t at) const {
    if (at >= s_.size()) return false;
    return is_name_char(s_[at]) || valid_escape(at);
  }
  // Tells names from number-like text: "-a", "--x" and "_b" start a name, while "1a" and "-1" do
  // not. This is also why "#1a" and ".1a" are rejected.
  bool starts_ident_at(std::size_t at) const {
    if (at >= s_.size()) return false;
    char c = s_[at];
    if (c == '-') {
      if (at + 1 >= s_.size()) return false;
      char d = s_[at + 1];
      return is_name_start(d) || d == '-' || valid_escape(at + 1);
    }
    return is_name_start(c) || valid_escape(at);
  }

  // Consumes an escape (pos_ at the backslash) into `out`.
  void consume_escape(std::string& out) {
    ++pos_;  // backslash
    if (at_end()) {
      append_utf8(out, 0xFFFD);
      return;
    }
    if (is_hex(peek())) {
      std::uint32_t cp = 0;
      // Six digits at most are read, so the value stays below 0x1000000 and cannot overflow.
      for (int i = 0; i < 6 && has(0) && is_hex(peek()); ++i) cp = cp * 16 + hex_value(s_[pos_++]);
      // One white space character after the digits ends the escape and is swallowed, with CR LF
      // taken as one. "\41 B" gives "AB", whereas "\41B" reads 0x41B as a single character.
      if (has(0) && is_ws(peek())) {
        if (peek() == '\r' && peek(1) == '\n') ++pos_;
        ++pos_;
      }
      append_utf8(out, cp);
      return;
    }
    // Copies a single byte. If it begins a multi-byte UTF-8 character, the remaining bytes are all
    // 0x80 or above and the calling loop takes them as ordinary text.
    out += s_[pos_++];
  }

  std::string consume_name() {
    std::string out;
    for (;;) {
      // The end must be tested before the character: peek() returns NUL there, which is_name_char
      // accepts, so the loop would otherwise append U+FFFD without end.
      if (at_end()) return out;
      char c = peek();
      if (c == '\\' && valid_escape(pos_)) {
        consume_escape(out);
      } else if (is_name_char(c)) {
        if (c == '\0') {
          append_utf8(out, 0xFFFD);
        } else {
          out += c;
        }
        ++pos_;
      } else {
        return out;
      }
    }
  }

  std::optional<std::string> consume_ident() {
    if (!starts_ident_at(pos_)) return std::nullopt;
    return consume_name();
  }

  std::optional<std::string> consume_string() {
    char quote = peek();
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) return out;  // an unterminated string ends with the text
      char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c == '\n' || c == '\r' || c == '\f') return std::nullopt;  // bad string
      if (c == '\\') {
        if (!has(1)) {
          ++pos_;
          continue;
        }
        char n = s_[pos_ + 1];
        // An escaped line break continues the string and adds nothing to it; CR LF is stepped over
        // as one break.
        if (n == '\n' || n == '\f') {
          pos_ += 2;
        } else if (n == '\r') {
          pos_ += (peek(2) == '\n') ? 3 : 2;
        } else {
          consume_escape(out);
        }
        continue;
      }
      out += c;
      ++pos_;
    }
  }

  // Alternates compounds and combinators and succeeds only right after a compound, so compounds
  // outnumber combinators by one. Specificity is added up across the compounds straight into sel:
  // "#a .b > c" ends with 1 id, 1 class and 1 element.
  bool parse_complex(ComplexSelector& sel, bool in_argument) {
    for (;;) {
      CompoundSelector compound;
      bool pseudo_element = false;
      if (!parse_compound(compound, sel.specificity, pseudo_element, in_argument)) return false;
      if (sel.compounds.size() >= MAX_COMPOUNDS_PER_SELECTOR) return false;
      sel.compounds.push_back(std::move(compound));
      if (pseudo_element) {
        // Only the end of the selector may follow a pseudo-element, and a
        // selector argument may not name one.
        if (in_argument) return false;
        sel.has_pseudo_element = true;
        skip_ws_and_comments();
        return at_end() || peek() == ',' || (in_argument && peek() == ')');
      }
      bool saw_ws = skip_ws_and_comments();
      char c = peek();
      if (at_end() || c == ',' || (in_argument && c == ')')) return true;
      Combinator comb = Combinator::Descendant;
      if (c == '>') {
        comb = Combinator::Child;
      } else if (c == '+') {
        comb = Combinator::NextSibling;
      } else if (c == '~') {
        comb = Combinator::LaterSibling;
      } else if (!saw_ws) {
        return false;
      }
      if (comb != Combinator::Descendant) {
        ++pos_;
        skip_ws_and_comments();
      }
      sel.combinators.push_back(comb);
    }
  }

  // Namespace prefix before "|": "*" any, empty = no namespace. A named prefix
  // is never declared, so it makes the selector invalid.
  enum class Prefix { None, Any, NoNamespace, Invalid };

  bool parse_compound(CompoundSelector& compound, Specificity& spec, bool& pseudo_element,
                      bool in_argument) {
    std::size_t start = pos_;
    if (!parse_type(compound, spec)) return false;
    for (;;) {
      skip_comments();
      char c = peek();
      if (at_end()) break;
      if (c == '#') {
        ++pos_;
        auto name = consume_ident();
        if (!name) return false;
        SimpleSelector s;
        s.kind = SimpleSelector::Kind::Id;
        s.name = std::move(*name);
        compound.parts.push_back(std::move(s));
        spec.ids = saturating_add(spec.ids, 1);
      } else if (c == '.') {
        ++pos_;
        auto name = consume_ident();
        if (!name) return false;
        SimpleSelector s;
        s.kind = SimpleSelector::Kind::Class;
        s.name = std::move(*name);
        compound.parts.push_back(std::move(s));
        spec.classes = saturating_add(spec.classes, 1);
      } else if (c == '[') {
        ++pos_;
        if (!parse_attribute(compound)) return false;
        spec.classes = saturating_add(spec.classes, 1);
      } else if (c == ':') {
        ++pos_;
        if (peek() == ':') {
          ++pos_;
          auto name = consume_ident();
          if (!name || !is_pseudo_element(ascii_lowered(*name))) return false;
          spec.elements = saturating_add(spec.elements, 1);
          pseudo_element = true;
          break;
        }
        bool legacy_element = false;
        if (!parse_pseudo_class(compound, spec, legacy_element, in_argument)) return false;
        if (legacy_element) {
          spec.elements = saturating_add(spec.elements, 1);
          pseudo_element = true;
          break;
        }
      } else {
        break;
      }
    }
    return pos_ > start;
  }

  static bool is_pseudo_element(const std::string& n) {
    return n == "before" || n == "after" || n == "first-line" || n == "first-letter" || n == "marker" ||
           n == "selection";
  }

  Prefix parse_prefix_if_any() {
    // Looks for "<ident>|", "*|" or "|" (but not "|=") at the cursor.
    std::size_t save = pos_;
    if (peek() == '|' && peek(1) != '=') {
      ++pos_;
      return Prefix::NoNamespace;
    }
    if (peek() == '*' && peek(1) == '|' && peek(2) != '=') {
      pos_ += 2;
      return Prefix::Any;
    }
    // The name has to be read to learn whether "|" follows it. For a plain "div", or for "lang|="
    // in an attribute selector, there is no prefix, and the cursor goes back so that the caller
    // can read the name itself.
    if (starts_ident_at(pos_)) {
      consume_name();
      if (peek() == '|' && peek(1) != '=') {
        ++pos_;
        return Prefix::Invalid;
      }
    }
    pos_ = save;
    return Prefix::None;
  }

  bool parse_type(CompoundSelector& compound, Specificity& spec) {
    Prefix prefix = parse_prefix_if_any();
    if (prefix == Prefix::Invalid) return false;
    SimpleSelector s;
    s.ns = prefix == Prefix::NoNamespace ? NamespaceMatch::NoNamespace : NamespaceMatch::Any;
    if (peek() == '*' && has(0)) {
      ++pos_;
      s.kind = SimpleSelector::Kind::AnyElement;
      // A bare "*" or "*|*" restricts nothing, so no part is stored for it. "|*" is kept for its
      // namespace check.
      if (prefix == Prefix::NoNamespace) compound.parts.push_back(std::move(s));
      return true;
    }
    if (auto name = consume_ident()) {
      s.kind = SimpleSelector::Kind::Type;
      s.lower = ascii_lowered(*name);
      s.name = std::move(*name);
      compound.parts.push_back(std::move(s));
      spec.elements = saturating_add(spec.elements, 1);
      return true;
    }
    // A prefix must be followed by a name or "*".
    return prefix == Prefix::None;
  }

  bool parse_attribute(CompoundSelector& compound) {
    skip_ws_and_comments();
    SimpleSelector s;
    s.kind = SimpleSelector::Kind::Attribute;
    Prefix prefix = parse_prefix_if_any();
    if (prefix == Prefix::Invalid) return false;
    // Without a prefix a type selector accepts any namespace, whereas an attribute name means no
    // namespace; here only an explicit "*|" widens it.
    s.ns = prefix == Prefix::Any ? NamespaceMatch::Any : NamespaceMatch::NoNamespace;
    auto name = consume_ident();
    if (!name) return false;
    s.lower = ascii_lowered(*name);
    s.name = std::move(*name);
    skip_ws_and_comments();
    char c = peek();
    if (c == ']') {
      ++pos_;
      compound.parts.push_back(std::move(s));
      return true;
    }
    if (c == '=') {
      s.op = AttributeOp::Equals;
      ++pos_;
    } else if (peek(1) == '=' && (c == '~' || c == '|' || c == '^' || c == '$' || c == '*')) {
      s.op = c == '~'   ? AttributeOp::Includes
             : c == '|' ? AttributeOp::DashMatch
             : c == '^' ? AttributeOp::Prefix
             : c == '$' ? AttributeOp::Suffix
                        : AttributeOp::Substring;
      pos_ += 2;
    } else {
      return false;
    }
    skip_ws_and_comments();
    if (peek() == '"' || peek() == '\'') {
      auto v = consume_string();
      if (!v) return false;
      s.value = std::move(*v);
    } else if (auto v = consume_ident()) {
      s.value = std::move(*v);
    } else {
      return false;
    }
    skip_ws_and_comments();
    // After a quoted value the flag needs no white space before it. An "s" leaves the comparison
    // case-sensitive, and a longer word such as "ix" fails because "]" must come next.
    if (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') {
      s.case_insensitive = ascii_lower(peek()) == 'i';
      ++pos_;
      skip_ws_and_comments();
    }
    if (peek() != ']' || at_end()) return false;
    ++pos_;
    compound.parts.push_back(std::move(s));
    return true;
  }

  // Text up to the ")" that closes the argument, with the cursor moved past it.
  std::optional<std::string_view> consume_plain_argument() {
    std::size_t start = pos_;
    while (has(0) && peek() != ')') {
      // Brackets and quotes are refused instead of balanced, since An+B has no use for them. The
      // first ")" is therefore the closing one.
      if (peek() == '(' || peek() == '[' || peek() == '{' || peek() == '"' || peek() == '\'') {
        return std::nullopt;
      }
      ++pos_;
    }
    if (at_end()) return std::nullopt;
    std::string_view arg = s_.substr(start, pos_ - start);
    ++pos_;
    return arg;
  }

  bool parse_pseudo_class(CompoundSelector& compound, Specificity& spec, bool& legacy_element,
                          bool in_argument) {
    auto raw = consume_ident();
    if (!raw) return false;
    std::string name = ascii_lowered(*raw);
    SimpleSelector s;
    if (peek() != '(') {
      // These four names are accepted with a single colon. The flag makes parse_compound count an
      // element and end the compound, as it does after "::".
      if (name == "before" || name == "after" || name == "first-line" || name == "first-letter") {
        legacy_element = true;
        return true;
      }
      using K = SimpleSelector::Kind;
      if (name == "root") {
        s.kind = K::Root;
      } else if (name == "empty") {
        s.kind = K::Empty;
      } else if (name == "link") {
        s.kind = K::Link;
      } else if (name == "visited" || name == "hover" || name == "active" || name == "focus") {
        // Stored as a part instead of failing, so the rest of the list survives: in "a:hover, b"
        // the second selector still applies.
        s.kind = K::NeverMatches;
      } else if (name == "first-child" || name == "last-child" || name == "first-of-type" ||
                 name == "last-of-type") {
        s.kind = K::Nth;
        s.b = 1;
        s.from_end = name.starts_with("last");
        s.of_type = name.ends_with("of-type");
      } else if (name == "only-child" || name == "only-of-type") {
        // Both first and last.
        s.kind = K::Nth;
        s.b = 1;
        s.of_type = name == "only-of-type";
        // Two parts are stored, one counting from the start and one from the end; the second goes
        // in through the shared push below. Specificity rises once for the pair.
        compound.parts.push_back(s);
        s.from_end = true;
      } else {
        return false;
      }
      compound.parts.push_back(std::move(s));
      spec.classes = saturating_add(spec.classes, 1);
      return true;
    }
    ++pos_;  // "("
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" ||
        name == "nth-last-of-type") {
      auto arg = consume_plain_argument();
      if (!arg || !parse_an_plus_b(*arg, s.a, s.b)) return false;
      s.kind = SimpleSelector::Kind::Nth;
      s.from_end = name.starts_with("nth-last");
      s.of_type = name.ends_with("of-type");
      compound.parts.push_back(std::move(s));
      spec.classes = saturating_add(spec.classes, 1);
      return true;
    }
    if (name == "not" || name == "is" || name == "where") {
      if (in_argument) return false;  // no nesting of selector arguments
      if (!parse_list(s.arguments, true) || peek() != ')') return false;
      ++pos_;
      s.kind = name == "not" ? SimpleSelector::Kind::Not
               : name == "is" ? SimpleSelector::Kind::Is
                              : SimpleSelector::Kind::Where;
      if (s.kind != SimpleSelector::Kind::Where) {
        // Each argument gathered its own specificity in parse_list, so none of it has reached spec
        // yet. The highest one counts whichever argument matches: ":is(.a, #b)" adds one id and no
        // class.
        Specificity highest;
        for (const auto& arg : s.arguments) highest = std::max(highest, arg.specificity);
        add_specificity(spec, highest);
      }
      compound.parts.push_back(std::move(s));
      return true;
    }
    return false;
  }

  // "odd", "even", "An+B", "An", "B" with optional signs, white space allowed
  // around the argument and around the sign before B.
  static bool parse_an_plus_b(std::string_view text, std::int32_t& a, std::int32_t& b) {
    std::string t = ascii_lowered(text);
    std::size_t i = 0, e = t.size();
    while (i < e && is_ws(t[i])) ++i;
    while (e > i && is_ws(t[e - 1])) --e;
    std::string_view v(t.data() + i, e - i);
    if (v == "odd") {
      a = 2, b = 1;
      return true;
    }
    if (v == "even") {
      a = 2, b = 0;
      return true;
    }
    auto read_int = [&](std::size_t& p, std::int64_t& out) {
      std::size_t begin = p;
      out = 0;
      while (p < v.size() && v[p] >= '0' && v[p] <= '9') {
        // Clamping after each digit keeps the product far from the 64-bit limit however many
        // digits follow. It also lets the signed result fit in 32 bits, the lowest being
        // -2147483647.
        out = std::min<std::int64_t>(out * 10 + (v[p] - '0'), std::numeric_limits<std::int32_t>::max());
        ++p;
      }
      return p > begin;
    };
    std::size_t p = 0;
    std::int64_t sign = 1;
    if (p < v.size() && (v[p] == '+' || v[p] == '-')) {
      sign = v[p] == '-' ? -1 : 1;
      ++p;
    }
    std::int64_t num = 0;
    bool digits = read_int(p, num);
    if (p < v.size() && v[p] == 'n') {
      // A missing number before "n" stands for 1, so "-n+3" gives a = -1 and b = 3, while "2n - 1"
      // gives a = 2 and b = -1.
      a = static_cast<std::int32_t>(sign * (digits ? num : 1));
      ++p;
      while (p < v.size() && is_ws(v[p])) ++p;
      if (p == v.size()) {
        b = 0;
        return true;
      }
      if (v[p] != '+' && v[p] != '-') return false;
      std::int64_t bsign = v[p] == '-' ? -1 : 1;
      ++p;
      while (p < v.size() && is_ws(v[p])) ++p;
      std::int64_t bnum = 0;
      if (!read_int(p, bnum) || p != v.size()) return false;
      b = static_cast<std::int32_t>(bsign * bnum);
      return true;
    }
    // Without an "n" this must be a plain number: "5" gives a = 0 and b = 5, while "+", "3 n" and
    // an empty argument fail.
    if (!digits || p != v.size()) return false;
    a = 0;
    b = static_cast<std::int32_t>(sign * num);
    return true;
  }

  // Not owned, so the text must outlive the parser. Names and values are copied into strings, and
  // the parsed selectors do not refer back to it.
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

namespace {

// Fills the quick-rejection facts from the last compound.
void fill_subject_key(ComplexSelector& sel) {
  if (sel.compounds.empty()) return;
  // The last compound is the one the element itself must match, so only its parts can rule an
  // element out. Names inside :is, :not or :where arguments are left out because none of them is
  // required by itself: ":is(.a, .b)" must not demand class a.
  for (const SimpleSelector& s : sel.compounds.back().parts) {
    if (s.kind == SimpleSelector::Kind::Type) {
      sel.subject_name_hash_lower = name_hash(s.lower);
      sel.subject_name_hash = name_hash(s.name);
    } else if (s.kind == SimpleSelector::Kind::Class) {
      // The bits are combined, so an element has to show the bit of each class named. Two classes
      // may share a bit, which can let an element through to full matching but does not reject one
      // that matches.
      sel.subject_class_bits |= class_bit(s.name);
    }
  }
}

}  // namespace

std::optional<std::vector<SelectorRef>> parse_selector_list(std::string_view text) {
  SelectorParser parser(text);
  std::vector<ComplexSelector> parsed;
  if (!parser.parse_list(parsed, false)) return std::nullopt;
  std::vector<SelectorRef> out;
  out.reserve(parsed.size());
  for (auto& sel : parsed) {
    // Has to run before the next line, which moves the selector into a const object that can no
    // longer be filled in.
    fill_subject_key(sel);
    out.push_back(std::make_shared<const Selector>(std::move(sel)));
  }
  return out;
}

}  // namespace pellix::compiler::css
