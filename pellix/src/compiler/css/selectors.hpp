#pragma once
// Selector lists: parsing a rule's prelude into selectors with their
// specificity, and matching one selector against one element of a DOM arena
// through its element view.
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::compiler::tree_sink {
class ElementRef;
struct ElementData;
}

namespace pellix::compiler::css {

class SiblingPositions;

// Three counts compared in order: ids, then classes (attributes and
// pseudo-classes count here too), then elements. Each count saturates at 1023.
struct Specificity {
  std::uint16_t ids = 0;
  std::uint16_t classes = 0;
  std::uint16_t elements = 0;

  static constexpr std::uint16_t MAX_COUNT = 1023;
  friend auto operator<=>(const Specificity&, const Specificity&) = default;
};

enum class Combinator : std::uint8_t { Descendant, Child, NextSibling, LaterSibling };

// Which namespaces a type or attribute selector accepts. Without namespace
// declarations only "*|" (any) and "|" (no namespace) prefixes can be written.
enum class NamespaceMatch : std::uint8_t { Any, NoNamespace };

enum class AttributeOp : std::uint8_t { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

struct ComplexSelector;

struct SimpleSelector {
  enum class Kind : std::uint8_t {
    Type,           // `name` (as written) / `lower`; namespace in `ns`
    AnyElement,     // "*" or "ns|*": only the namespace is checked
    Id,             // `name`
    Class,          // `name`
    Attribute,      // `name`/`lower`, `op`, `value`, `case_insensitive`, `ns`
    Nth,            // `a`, `b`, `of_type`, `from_end`
    Root,
    Empty,
    Link,           // matches an "a" element with an href
    NeverMatches,   // :visited, :hover, :active, :focus
    Not,            // `arguments`: matches when none of them matches
    Is,             // `arguments`: matches when one of them matches
    Where,          // as Is, adding nothing to the specificity
  };

  Kind kind = Kind::AnyElement;
  NamespaceMatch ns = NamespaceMatch::Any;
  AttributeOp op = AttributeOp::Exists;
  bool case_insensitive = false;
  bool of_type = false;
  bool from_end = false;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::string name;
  std::string lower;  // `name` lower-cased in ASCII, for HTML elements
  std::string value;
  std::vector<ComplexSelector> arguments;
};

struct CompoundSelector {
  std::vector<SimpleSelector> parts;  // all must match
};

// Compounds left to right; combinators[i] joins compounds[i] and compounds[i + 1].
struct ComplexSelector {
  std::vector<CompoundSelector> compounds;
  std::vector<Combinator> combinators;
  Specificity specificity;
  // A selector naming a pseudo-element never matches an element itself.
  bool has_pseudo_element = false;
  // Quick rejection, filled by the parser from the last compound: the name
  // hashes of its type selector (0 when it has none), lower-cased for HTML
  // elements and as written for others, and the bits of its classes.
  std::uint64_t subject_name_hash_lower = 0;
  std::uint64_t subject_name_hash = 0;
  std::uint64_t subject_class_bits = 0;
};

// The same quick-rejection facts of one element, worked out once per cascade.
struct SubjectKey {
  std::uint64_t name_hash = 0;
  std::uint64_t class_bits = 0;
  bool html = false;
};

std::uint64_t name_hash(std::string_view name);  // never 0
inline std::uint64_t class_bit(std::string_view name) { return std::uint64_t{1} << (name_hash(name) % 64); }
SubjectKey subject_key(const tree_sink::ElementData& element);

// False only when the selector cannot match an element with this key.
inline bool may_match(const ComplexSelector& s, const SubjectKey& k) {
  std::uint64_t want = k.html ? s.subject_name_hash_lower : s.subject_name_hash;
  if (want != 0 && want != k.name_hash) return false;
  return (s.subject_class_bits & ~k.class_bits) == 0;
}

// One parsed selector of a rule's selector list, shared by reference between
// the stylesheet and the rule copies made from it.
using Selector = ComplexSelector;
using SelectorRef = std::shared_ptr<const Selector>;

// Parses a comma-separated selector list. Any selector of the list that does
// not parse makes the whole list fail (nothing is returned).
std::optional<std::vector<SelectorRef>> parse_selector_list(std::string_view text);

// Whether the selector matches the element (no-quirks mode, normal matching
// mode: pseudo-element selectors never match).
bool matches(const Selector& selector, const tree_sink::ElementRef& element);
// The same, given the element's record already looked up (`element.data()`);
// :nth-* positions come from `positions` when given (same answers).
bool matches(const Selector& selector, const tree_sink::ElementRef& element, const tree_sink::ElementData& data,
             SiblingPositions* positions = nullptr);

}  // namespace pellix::compiler::css
