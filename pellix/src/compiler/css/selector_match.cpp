// Matching a parsed selector against one element through the DOM arena's
// element view. Compounds are matched right to left with an explicit stack of
// combinator frames; a failed branch reports how far back the search may
// resume, so a descendant or sibling search never retries what cannot match
// (the work stays polynomial in tree depth and selector length).
#include <cstdint>
#include <vector>

#include "compiler/css/selectors.hpp"
#include "compiler/css/sibling_positions.hpp"
#include "compiler/dom.hpp"
#include "util/ascii.hpp"

namespace pellix::compiler::css {
namespace {

using tree_sink::ElementRef;
using tree_sink::Namespace;

using util::equal_ignoring_ascii_case;

bool equal(std::string_view a, std::string_view b, bool ci) { return ci ? equal_ignoring_ascii_case(a, b) : a == b; }

bool is_css_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool namespace_ok(NamespaceMatch want, Namespace have) {
  return want == NamespaceMatch::Any || have == Namespace::None;
}

bool attribute_value_matches(const SimpleSelector& s, std::string_view v) {
  const std::string_view want = s.value;
  const bool ci = s.case_insensitive;
  switch (s.op) {
    case AttributeOp::Exists:
      return true;
    case AttributeOp::Equals:
      return equal(v, want, ci);
    case AttributeOp::Includes: {
      if (want.empty()) return false;
      for (char c : want) {
        if (is_css_ws(c)) return false;
      }
      std::size_t i = 0;
      while (i < v.size()) {
        while (i < v.size() && is_css_ws(v[i])) ++i;
        std::size_t start = i;
        while (i < v.size() && !is_css_ws(v[i])) ++i;
        if (i > start && equal(v.substr(start, i - start), want, ci)) return true;
      }
      return false;
    }
    case AttributeOp::DashMatch:
      return equal(v, want, ci) ||
             (v.size() > want.size() && v[want.size()] == '-' && equal(v.substr(0, want.size()), want, ci));
    case AttributeOp::Prefix:
      return !want.empty() && v.size() >= want.size() && equal(v.substr(0, want.size()), want, ci);
    case AttributeOp::Suffix:
      return !want.empty() && v.size() >= want.size() && equal(v.substr(v.size() - want.size()), want, ci);
    case AttributeOp::Substring:
      if (want.empty()) return false;
      if (!ci) return v.find(want) != std::string_view::npos;
      for (std::size_t i = 0; i + want.size() <= v.size(); ++i) {
        if (equal_ignoring_ascii_case(v.substr(i, want.size()), want)) return true;
      }
      return false;
  }
  return false;
}

bool same_type(const ElementRef& a, const ElementRef& b) {
  return a.name_space() == b.name_space() && a.local_name() == b.local_name();
}

// Whether some n >= 0 gives a*n + b == index (index counted from 1).
bool nth_matches(std::int64_t a, std::int64_t b, std::int64_t index) {
  if (a == 0) return index == b;
  std::int64_t diff = index - b;
  return diff % a == 0 && diff / a >= 0;
}

// `positions`, when given, answers from positions worked out once per parent;
// without it the siblings are counted here.
bool nth_position_matches(const SimpleSelector& s, const ElementRef& e, SiblingPositions* positions) {
  if (positions != nullptr) return nth_matches(s.a, s.b, positions->position(e.node(), s.of_type, s.from_end));
  std::int64_t index = 1;
  auto step = [&](const ElementRef& from) {
    return s.from_end ? from.next_sibling_element() : from.prev_sibling_element();
  };
  for (auto sib = step(e); sib; sib = step(*sib)) {
    if (!s.of_type || same_type(*sib, e)) ++index;
  }
  return nth_matches(s.a, s.b, index);
}

bool complex_matches(const ComplexSelector& sel, const ElementRef& element, const tree_sink::ElementData& data,
                     SiblingPositions* positions);

// `d` is the element's record, read once per compound.
bool simple_matches(const SimpleSelector& s, const ElementRef& e, const tree_sink::ElementData& d,
                    SiblingPositions* positions) {
  using K = SimpleSelector::Kind;
  switch (s.kind) {
    case K::Type: {
      if (!namespace_ok(s.ns, d.name.ns)) return false;
      // In an HTML document, type selectors ignore ASCII case on HTML elements.
      return d.name.ns == Namespace::Html ? d.name.local == s.lower : d.name.local == s.name;
    }
    case K::AnyElement:
      return namespace_ok(s.ns, d.name.ns);
    case K::Id:
      return d.id && *d.id == s.name;
    case K::Class:
      for (const std::string& c : d.classes) {
        if (c == s.name) return true;
      }
      return false;
    case K::Attribute: {
      std::optional<Namespace> ns;
      if (s.ns == NamespaceMatch::NoNamespace) ns = Namespace::None;
      const std::string& name = d.name.ns == Namespace::Html ? s.lower : s.name;
      auto v = e.attribute(name, ns);
      return v && attribute_value_matches(s, *v);
    }
    case K::Nth:
      return nth_position_matches(s, e, positions);
    case K::Root:
      return e.is_root();
    case K::Empty:
      return e.is_empty();
    case K::Link:
      return e.is_link();
    case K::NeverMatches:
      return false;
    case K::Not:
      for (const auto& arg : s.arguments) {
        if (complex_matches(arg, e, d, positions)) return false;
      }
      return true;
    case K::Is:
    case K::Where:
      for (const auto& arg : s.arguments) {
        if (complex_matches(arg, e, d, positions)) return true;
      }
      return false;
  }
  return false;
}

// Names differ mostly in length or first byte; check those before the bytes.
inline bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// Type, id and class tests decide most compounds; they run inline, the rest
// through simple_matches.
inline bool compound_matches(const CompoundSelector& c, const ElementRef& e, const tree_sink::ElementData& d,
                             SiblingPositions* positions) {
  using K = SimpleSelector::Kind;
  for (const auto& s : c.parts) {
    bool ok;
    switch (s.kind) {
      case K::Type:
        ok = namespace_ok(s.ns, d.name.ns) && same_name(d.name.local, d.name.ns == Namespace::Html ? s.lower : s.name);
        break;
      case K::Id:
        ok = d.id && same_name(*d.id, s.name);
        break;
      case K::Class:
        ok = false;
        for (const std::string& c : d.classes) {
          if (same_name(c, s.name)) {
            ok = true;
            break;
          }
        }
        break;
      default:
        ok = simple_matches(s, e, d, positions);
    }
    if (!ok) return false;
  }
  return true;
}

std::optional<ElementRef> next_candidate(const ElementRef& e, Combinator c) {
  switch (c) {
    case Combinator::Descendant:
    case Combinator::Child:
      return e.parent_element();
    case Combinator::NextSibling:
    case Combinator::LaterSibling:
      return e.prev_sibling_element();
  }
  return std::nullopt;
}

// How a failed attempt tells the frames to its right where to resume.
enum class Outcome : std::uint8_t {
  Matched,
  RestartFromLaterSibling,  // try another candidate of the nearest sibling search
  RestartFromDescendant,    // try another ancestor of the nearest descendant search
  FailedGlobally,           // no candidate anywhere can match
};

// The search through the combinators once the last compound has matched the
// element itself.
bool combinators_match(const ComplexSelector& sel, const ElementRef& element, SiblingPositions* positions) {

  struct Frame {
    std::size_t compound;  // the compound matched at the frame's element; its left combinator is searched
    ElementRef candidate;  // the element currently tried for the compound to the left
  };
  std::vector<Frame> stack;

  std::size_t k = sel.compounds.size() - 1;
  ElementRef current = element;
  bool subject_checked = true;
  Outcome outcome;
  for (;;) {
    // Try `current` for compound k.
    bool compound_ok = subject_checked || compound_matches(sel.compounds[k], current, current.data(), positions);
    subject_checked = false;
    if (!compound_ok) {
      outcome = Outcome::RestartFromLaterSibling;
    } else if (k == 0) {
      outcome = Outcome::Matched;
    } else {
      Combinator comb = sel.combinators[k - 1];
      auto cand = next_candidate(current, comb);
      if (cand) {
        stack.push_back({k, *cand});
        current = *cand;
        --k;
        continue;
      }
      outcome = (comb == Combinator::NextSibling || comb == Combinator::LaterSibling)
                    ? Outcome::RestartFromDescendant
                    : Outcome::FailedGlobally;
    }

    // Hand the outcome back through the frames until one can try again.
    for (;;) {
      if (stack.empty()) return outcome == Outcome::Matched;
      Frame& f = stack.back();
      Combinator comb = sel.combinators[f.compound - 1];
      if (outcome == Outcome::Matched || outcome == Outcome::FailedGlobally || comb == Combinator::NextSibling) {
        stack.pop_back();
        continue;
      }
      if (comb == Combinator::Child) {
        outcome = Outcome::RestartFromDescendant;
        stack.pop_back();
        continue;
      }
      if (comb == Combinator::LaterSibling && outcome == Outcome::RestartFromDescendant) {
        stack.pop_back();
        continue;
      }
      // Descendant after any failure, or later sibling after a sibling
      // failure: move to the next candidate.
      auto cand = next_candidate(f.candidate, comb);
      if (!cand) {
        outcome = comb == Combinator::LaterSibling ? Outcome::RestartFromDescendant : Outcome::FailedGlobally;
        stack.pop_back();
        continue;
      }
      f.candidate = *cand;
      current = *cand;
      k = f.compound - 1;
      break;
    }
  }
}

bool complex_matches(const ComplexSelector& sel, const ElementRef& element, const tree_sink::ElementData& data,
                     SiblingPositions* positions) {
  if (sel.has_pseudo_element || sel.compounds.empty()) return false;
  // Most selectors fail on the element itself: settle that before any search.
  if (!compound_matches(sel.compounds.back(), element, data, positions)) return false;
  return sel.compounds.size() == 1 || combinators_match(sel, element, positions);
}

}  // namespace

std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return h == 0 ? 1 : h;
}

SubjectKey subject_key(const tree_sink::ElementData& element) {
  SubjectKey k;
  k.name_hash = name_hash(element.name.local);
  k.html = element.name.ns == Namespace::Html;
  for (const std::string& c : element.classes) k.class_bits |= class_bit(c);
  return k;
}

bool matches(const Selector& selector, const tree_sink::ElementRef& element) {
  return complex_matches(selector, element, element.data(), nullptr);
}

bool matches(const Selector& selector, const tree_sink::ElementRef& element, const tree_sink::ElementData& data,
             SiblingPositions* positions) {
  return complex_matches(selector, element, data, positions);
}

}  // namespace pellix::compiler::css
