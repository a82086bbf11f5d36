#pragma once
// A KFX storyline turned directly into a document-model chapter: content
// items become nodes with roles from the content-role table, their text is
// copied from the book's content lists and split by style events into inline
// spans, styles go through the style schema.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/kfx_importer.hpp"
#include "ir/chapter.hpp"
#include "kfx/ion.hpp"
#include "kfx/roles.hpp"

namespace pellix::kfx::storyline {

struct Attribute {
  SemanticKind kind;
  std::string text;
};

struct StyleSpan {
  std::uint64_t offset = 0;  // in Unicode scalar values of the item's text
  std::uint64_t length = 0;
  ir::Role role = ir::Role::Inline;
  std::uint8_t level = 0;
  std::vector<Attribute> attributes;
  ir::StyleId style = 0;  // the event's own style, inline properties only
};

// Converts one decoded storyline. Fails only when its text passes the
// chapter's bound or what is left of the book's (`text_room`).
Result<ir::Chapter> convert_section(const ion::IonValue& storyline, import::kfx::KfxImporter& importer,
                                    ChapterId chapter, std::uint64_t text_room);

// The properties of a computed style that apply to a run of text within a
// line (font, colour, decoration, spacing, language); the rest are default.
ir::ComputedStyle inline_part(const ir::ComputedStyle& style);

// Writes `text` under `parent`: plain runs as text nodes, each span as an
// inline node holding its part. Spans are sorted, those sharing a start
// reduced to the shortest, and a span starting inside text already written
// is clipped to what remains, so no text is written twice.
void apply_style_spans(ir::Chapter& chapter, ir::NodeId parent, std::string_view text, std::vector<StyleSpan> spans);

void set_semantics(ir::Chapter& chapter, ir::NodeId node, const std::vector<Attribute>& attributes);

}  // namespace pellix::kfx::storyline
