// Matching a parsed selector against one element through the DOM arena's
// element view. Compounds are matched right to left with an explicit stack of
// combinator frames; a failed branch reports how far back the search may
// resume, so a descendant or sibling search never retries what cannot match
// (the work stays polynomial in tree depth and selector length).
#include <cstdint>
#include <vector>

#include "compiler/css/selectors.hpp"
#include "compiler/dom.hpp"

namespace pellix::compiler::css {
namespace {

using tree_sink::ElementRef;
using tree_sink::Namespace;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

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

bool nth_position_matches(const SimpleSelector& s, const ElementRef& e) {
  std::int64_t index = 1;
  auto step = [&](const ElementRef& from) {
    return s.from_end ? from.next_sibling_element() : from.prev_sibling_element();
  };
  for (auto sib = step(e); sib; sib = step(*sib)) {
    if (!s.of_type || same_type(*sib, e)) ++index;
  }
  return nth_matches(s.a, s.b, index);
}

bool complex_matches(const ComplexSelector& sel, const ElementRef& element);

bool simple_matches(const SimpleSelector& s, const ElementRef& e) {
  using K = SimpleSelector::Kind;
  switch (s.kind) {
    case K::Type: {
      if (!namespace_ok(s.ns, e.name_space())) return false;
      // In an HTML document, type selectors ignore ASCII case on HTML elements.
      return e.name_space() == Namespace::Html ? e.local_name() == s.lower : e.local_name() == s.name;
    }
    case K::AnyElement:
      return namespace_ok(s.ns, e.name_space());
    case K::Id: {
      auto id = e.id();
      return id && *id == s.name;
    }
    case K::Class:
      return e.has_class(s.name);
    case K::Attribute: {
      std::optional<Namespace> ns;
      if (s.ns == NamespaceMatch::NoNamespace) ns = Namespace::None;
      const std::string& name = e.name_space() == Namespace::Html ? s.lower : s.name;
      auto v = e.attribute(name, ns);
      return v && attribute_value_matches(s, *v);
    }
    case K::Nth:
      return nth_position_matches(s, e);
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
        if (complex_matches(arg, e)) return false;
      }
      return true;
    case K::Is:
    case K::Where:
      for (const auto& arg : s.arguments) {
        if (complex_matches(arg, e)) return true;
      }
      return false;
  }
  return false;
}

bool compound_matches(const CompoundSelector& c, const ElementRef& e) {
  for (const auto& s : c.parts) {
    if (!simple_matches(s, e)) return false;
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

bool complex_matches(const ComplexSelector& sel, const ElementRef& element) {
  if (sel.has_pseudo_element || sel.compounds.empty()) return false;

  struct Frame {
    std::size_t compound;  // the compound matched at the frame's element; its left combinator is searched
    ElementRef candidate;  // the element currently tried for the compound to the left
  };
  std::vector<Frame> stack;

  std::size_t k = sel.compounds.size() - 1;
  ElementRef current = element;
  Outcome outcome;
  for (;;) {
    // Try `current` for compound k.
    if (!compound_matches(sel.compounds[k], current)) {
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

}  // namespace

bool matches(const Selector& selector, const tree_sink::ElementRef& element) {
  return complex_matches(selector, element);
}

}  // namespace pellix::compiler::css
