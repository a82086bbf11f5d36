#pragma once
// Making a chapter that is not well-formed XML into an XHTML document: the
// markup is parsed as HTML5 and written out again as XHTML, keeping only the
// elements and attributes an EPUB content document may hold.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::mobi {

// True when the bytes parse as XML (no network, no external entities).
bool is_well_formed_xml(std::span<const std::uint8_t> bytes);

// The deepest element nesting a repaired document may reach.
inline constexpr std::size_t kMaxRepairDepth = 1024;

// Whether a link to another document of the book resolves (a link with a
// scheme is always kept, one to an id of the same document when it exists).
using DocumentLinkCheck = std::function<bool(std::string_view href)>;

// The UTF-8 markup re-serialised as an XHTML document in UTF-8. `title`
// fills the document's title when the markup has none; a link that does not
// resolve loses its href. Fails with "Chapter markup is nested too deeply"
// beyond `kMaxRepairDepth`.
Result<std::string> repair_to_xhtml(std::string_view html, std::string_view title,
                                    const DocumentLinkCheck& other_document = {});

// The same repair for markup that is well-formed XML, walked as the XML
// parser reads it (much faster than the HTML parser). None when the markup
// is not well-formed XML, or holds what only the HTML path reads (entity
// references, elements of other vocabularies, a root other than html).
std::optional<Result<std::string>> repair_xml_to_xhtml(std::string_view xml, std::string_view title,
                                                       const DocumentLinkCheck& other_document = {});

// A document repaired from markup given in sections, each parsed and written
// on its own so that only one section's parse is held at a time; the
// document is written to `out` as it grows. The first section holds the
// document's head and the start of its body, every later one only body
// content. A link to an id is kept when the id is written anywhere in the
// document; a link to another document when `other_document` knows it.
class SectionedRepair {
 public:
  SectionedRepair(std::string_view title, std::vector<std::uint8_t>& out, DocumentLinkCheck other_document = {});
  ~SectionedRepair();
  SectionedRepair(const SectionedRepair&) = delete;
  SectionedRepair& operator=(const SectionedRepair&) = delete;

  // Parses one section and appends what it writes; fails as repair_to_xhtml does.
  Status add(std::string_view html);
  // Ends the document; the repair is spent.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pellix::mobi
