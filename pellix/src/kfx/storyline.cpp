#include "kfx/storyline.hpp"

#include <algorithm>
#include <unordered_map>

#include "kfx/ids.hpp"
#include "kfx/style_schema.hpp"
#include "kfx/transforms.hpp"

namespace pellix::kfx::storyline {

namespace {

using import::kfx::KfxImporter;
using ion::IonValue;

struct Context {
  KfxImporter& book;
  ChapterId chapter;
  std::optional<std::uint64_t> semantic_type;
  transforms::TransformContext links;
  std::unordered_map<std::string, ir::StyleId> style_ids;         // per style name, interned once
  std::unordered_map<std::string, ir::StyleId> inline_style_ids;  // the same for style events
  std::unordered_set<std::int64_t> anchored;                      // positions given their id in this chapter
  std::unordered_set<ir::NodeId> header_groups;                   // a table's header rows are under these
};

// The text a transformed attribute value is written as; none drops it.
std::optional<std::string> attribute_text(Context& cx, const transforms::TransformValue& v) {
  if (const auto* raw = std::get_if<transforms::Raw>(&v)) return raw->text;
  if (const auto* ext = std::get_if<transforms::External>(&v)) return ext->text;
  if (const auto* anchor = std::get_if<transforms::Anchor>(&v)) {
    // An in-book anchor leads to the chapter that holds its position.
    auto it = cx.book.anchor_positions.find(anchor->text);
    if (it == cx.book.anchor_positions.end()) return std::nullopt;
    return import::kfx::position_href(cx.book, it->second);
  }
  const auto& pos = std::get<transforms::Position>(v);
  return import::kfx::position_href(cx.book, pos.fid);
}

std::vector<Attribute> attributes(Context& cx, const IonValue& item, const std::vector<AttributeRule>& rules) {
  std::vector<Attribute> out;
  for (const auto& rule : rules) {
    const auto* f = item.field(rule.field);
    if (!f) continue;
    auto text = symbols::text_of(*f, cx.book.local_symbols);
    if (!text) continue;
    auto value = attribute_text(cx, transforms::parse(rule.transform, *text, cx.links));
    if (!value) continue;
    auto same = std::find_if(out.begin(), out.end(), [&](const Attribute& a) { return a.kind == rule.kind; });
    if (same != out.end()) same->text = std::move(*value);
    else out.push_back({rule.kind, std::move(*value)});
  }
  return out;
}

// The style an item or event names, computed through the style schema and
// interned once per name; `inline_only` keeps the properties of a text run.
ir::StyleId named_style(Context& cx, ir::Chapter& chapter, const IonValue& value, bool inline_only) {
  auto name = symbols::text_of(value.field(sym::style), cx.book.local_symbols);
  if (!name) return 0;
  auto& ids = inline_only ? cx.inline_style_ids : cx.style_ids;
  std::string key(*name);
  if (auto it = ids.find(key); it != ids.end()) return it->second;
  ir::StyleId id = 0;
  if (auto it = cx.book.styles.find(key); it != cx.book.styles.end()) {
    auto style = style_schema::compute_style(style_schema::shared(), it->second);
    id = chapter.styles.intern(inline_only ? inline_part(style) : style);
  }
  ids.emplace(std::move(key), id);
  return id;
}

ir::StyleId style_of(Context& cx, ir::Chapter& chapter, const IonValue& item) {
  return named_style(cx, chapter, item, false);
}

ir::StyleId inline_style_of(Context& cx, ir::Chapter& chapter, const IonValue& event) {
  return named_style(cx, chapter, event, true);
}

std::optional<StyleSpan> style_event_span(Context& cx, ir::Chapter& chapter, const IonValue& event) {
  if (!event.is_struct()) return std::nullopt;
  const auto* off = event.field(sym::offset);
  const auto* len = event.field(sym::length);
  if (!off || !off->is_int() || !len || !len->is_int()) return std::nullopt;
  auto [role, rules] = style_event_role(event);
  StyleSpan s;
  s.offset = static_cast<std::uint64_t>(off->integer);
  s.length = static_cast<std::uint64_t>(len->integer);
  s.role = role.role;
  s.level = role.level;
  if (rules) s.attributes = attributes(cx, event, *rules);
  s.style = inline_style_of(cx, chapter, event);
  // A link whose target is nowhere in the book keeps its text only.
  if (s.role == ir::Role::Link &&
      std::none_of(s.attributes.begin(), s.attributes.end(), [](const Attribute& a) { return a.kind == SemanticKind::Href; }))
    s.role = ir::Role::Inline;
  return s;
}

void add_text(ir::Chapter& chapter, ir::NodeId parent, std::string_view text) {
  if (text.empty()) return;
  auto [start, len] = chapter.push_text(text);
  auto node = chapter.push_node(ir::Role::Text, 0, 0, parent);
  chapter.nodes[node].text_start = start;
  chapter.nodes[node].text_len = len;
  chapter.append_child(parent, node);
}

// Where an item goes in a table: the document model wants rows of cells.
struct Placement {
  ir::NodeId parent;
  bool header_cell = false;   // the item is a cell of the header row
  bool header_group = false;  // the item is the table's group of header rows
};

// Inside a table an item that is neither a row nor a cell is made one (a
// paragraph or container in a row is its cell) or wrapped in one; `role`
// is changed in place.
Placement place_in_table(Context& cx, ir::Chapter& chapter, ir::NodeId parent, ir::Role& role, std::uint64_t type) {
  const ir::Role parent_role = chapter.nodes[parent].role;
  const auto grandparent = chapter.nodes[parent].parent;
  const bool in_table = parent_role == ir::Role::Table;
  const bool in_group = parent_role == ir::Role::Container && grandparent &&
                        chapter.nodes[*grandparent].role == ir::Role::Table;
  auto wrap = [&](ir::Role r, ir::NodeId under) {
    const auto node = chapter.push_node(r, 0, 0, under);
    chapter.append_child(under, node);
    return node;
  };
  // A cell in `row`: the item itself, or a cell wrapped around it.
  auto cell_in = [&](ir::NodeId row) -> Placement {
    const auto group = chapter.nodes[row].parent;
    const bool header = group && cx.header_groups.contains(*group);
    if (role == ir::Role::Paragraph || role == ir::Role::Container) {
      role = ir::Role::TableCell;
      return {row, header, false};
    }
    const auto cell = wrap(ir::Role::TableCell, row);
    if (header) chapter.semantics.header_cells[cell] = true;
    return {cell, false, false};
  };
  if (parent_role == ir::Role::TableRow) return cell_in(parent);
  if (!in_table && !in_group) return {parent};
  if (role == ir::Role::TableRow) return {parent};
  if (in_table && role == ir::Role::Container) return {parent, false, type == sym::header};
  return cell_in(wrap(ir::Role::TableRow, parent));
}

// One content item as a node under `parent`; returns it.
ir::NodeId add_item(Context& cx, ir::Chapter& chapter, ir::NodeId parent, const IonValue& item) {
  auto role = item_role(item, cx.book.local_symbols, cx.semantic_type);
  const std::uint64_t type = content_type(item);
  auto attrs = attributes(cx, item, type_attributes(type));
  // An image whose resource leads to no media in the book keeps only its
  // alternative text.
  std::string alt_only;
  if (role.role == ir::Role::Image) {
    auto src = std::find_if(attrs.begin(), attrs.end(), [](const Attribute& a) { return a.kind == SemanticKind::Src; });
    if (src == attrs.end() || !import::kfx::has_media(cx.book, src->text)) {
      if (src != attrs.end() && cx.book.warned_images.insert(src->text).second)
        cx.book.warnings.push_back("Left out image " + src->text + ": the book holds no media for it");
      for (auto& a : attrs)
        if (a.kind == SemanticKind::Alt) alt_only = std::move(a.text);
      attrs.clear();
      // The text is a paragraph of its own where the image stood as a
      // block, a run of text within a paragraph's line.
      const auto r = chapter.nodes[parent].role;
      const bool in_line = r == ir::Role::Paragraph || r == ir::Role::Heading || r == ir::Role::Link ||
                           r == ir::Role::Inline || r == ir::Role::Text;
      role = {alt_only.empty() || in_line ? ir::Role::Inline : ir::Role::Paragraph, 0};
    }
  }
  for (auto& a : attrs)
    if (a.kind == SemanticKind::Src) a.text = import::kfx::asset_path(cx.book, a.text);
  const Placement place = place_in_table(cx, chapter, parent, role.role, type);
  const auto node = chapter.push_node(role.role, role.level, 0, place.parent);
  chapter.append_child(place.parent, node);
  if (place.header_cell) chapter.semantics.header_cells[node] = true;
  if (place.header_group) cx.header_groups.insert(node);
  chapter.nodes[node].style = style_of(cx, chapter, item);
  set_semantics(chapter, node, attrs);
  add_text(chapter, node, alt_only);
  // An item that something links to carries its position as its id, once in the book.
  if (const auto* id = item.field(sym::id); id && id->is_int() && cx.book.linked_positions.contains(id->integer)) {
    auto owner = cx.book.position_chapters.find(id->integer);
    if (owner != cx.book.position_chapters.end() && owner->second == cx.chapter && cx.anchored.insert(id->integer).second)
      chapter.semantics.ids[node] = import::kfx::position_anchor(id->integer);
  }
  const auto* content = item.field(sym::content);
  if (content && content->is_struct()) {
    auto name = symbols::text_of(content->field(sym::name), cx.book.local_symbols);
    const auto* index = content->field(sym::index);
    if (name && index && index->is_int()) {
      std::string key(*name);
      if (auto text = import::kfx::content_text(cx.book, key, index->integer)) {
        std::vector<StyleSpan> spans;
        if (const auto* events = item.field(sym::style_events); events && events->is_list())
          for (const auto& e : events->children)
            if (auto s = style_event_span(cx, chapter, e)) spans.push_back(std::move(*s));
        if (spans.empty()) add_text(chapter, node, *text);
        else apply_style_spans(chapter, node, *text, std::move(spans));
      }
    }
  }
  return node;
}

}  // namespace

void set_semantics(ir::Chapter& chapter, ir::NodeId node, const std::vector<Attribute>& attrs) {
  for (const auto& a : attrs) {
    if (a.text.empty()) continue;
    auto& s = chapter.semantics;
    switch (a.kind) {
      case SemanticKind::Href: s.hrefs[node] = a.text; break;
      case SemanticKind::Src: s.srcs[node] = a.text; break;
      case SemanticKind::Alt: s.alts[node] = a.text; break;
      case SemanticKind::Id: s.ids[node] = a.text; break;
      case SemanticKind::EpubType: s.epub_types[node] = a.text; break;
    }
  }
}

void apply_style_spans(ir::Chapter& chapter, ir::NodeId parent, std::string_view text, std::vector<StyleSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const StyleSpan& a, const StyleSpan& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
  });
  // Of spans that start together only the shortest stay (sorted, they lead).
  std::vector<StyleSpan> kept;
  for (auto& s : spans)
    if (kept.empty() || kept.back().offset != s.offset || kept.back().length == s.length) kept.push_back(std::move(s));
  // Text up to `cursor` (a character boundary, `written` characters in) is
  // written; offsets are counted forward from there, never from the start.
  std::size_t cursor = 0;
  std::uint64_t written = 0;
  auto byte_at = [&](std::size_t from, std::uint64_t from_char, std::uint64_t k, std::uint64_t& reached) {
    std::size_t b = from;
    std::uint64_t c = from_char;
    while (c < k && b < text.size()) {
      ++b;
      while (b < text.size() && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) ++b;
      ++c;
    }
    reached = c;
    return b;
  };
  for (const auto& s : kept) {
    const std::uint64_t end_char = s.offset + s.length < s.offset ? UINT64_MAX : s.offset + s.length;
    if (end_char <= written) continue;  // ends inside text already written
    // A span that starts inside text already written takes only the rest.
    std::uint64_t b_char = written;
    const std::size_t b = s.offset <= written ? cursor : byte_at(cursor, written, s.offset, b_char);
    std::uint64_t d_char = b_char;
    const std::size_t d = byte_at(b, b_char, end_char, d_char);
    if (b >= d) continue;
    add_text(chapter, parent, text.substr(cursor, b - cursor));
    const auto inline_node = chapter.push_node(s.role, s.level, s.style, parent);
    chapter.append_child(parent, inline_node);
    set_semantics(chapter, inline_node, s.attributes);
    add_text(chapter, inline_node, text.substr(b, d - b));
    cursor = d;
    written = d_char;
  }
  if (cursor < text.size()) add_text(chapter, parent, text.substr(cursor));
}

ir::ComputedStyle inline_part(const ir::ComputedStyle& s) {
  ir::ComputedStyle out;
  out.font_family = s.font_family;
  out.font_size = s.font_size;
  out.font_weight = s.font_weight;
  out.font_style = s.font_style;
  out.color = s.color;
  out.background_color = s.background_color;
  out.underline = s.underline;
  out.line_through = s.line_through;
  out.overline = s.overline;
  out.text_decoration_style = s.text_decoration_style;
  out.text_decoration_color = s.text_decoration_color;
  out.vertical_align_super = s.vertical_align_super;
  out.vertical_align_sub = s.vertical_align_sub;
  out.font_variant = s.font_variant;
  out.letter_spacing = s.letter_spacing;
  out.word_spacing = s.word_spacing;
  out.text_transform = s.text_transform;
  out.no_wrap = s.no_wrap;
  out.language = s.language;
  return out;
}

Result<ir::Chapter> convert_section(const IonValue& storyline, KfxImporter& book, ChapterId chapter_id,
                                    std::uint64_t text_room) {
  ir::Chapter chapter;
  Context cx{book, chapter_id, semantic_type_id(book.local_symbols), {&book.anchor_uris}, {}, {}, {}, {}};
  const auto* top = storyline.is_struct() ? storyline.field(sym::content_list) : nullptr;
  if (!top || !top->is_list()) return chapter;
  const std::uint64_t limit = book.text_limits.chapter;
  // Content lists nest as deep as the data does: an explicit stack.
  struct Frame {
    const IonValue* list;
    std::size_t next;
    ir::NodeId node;
  };
  std::vector<Frame> stack{{top, 0, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.list->children.size()) {
      stack.pop_back();
      continue;
    }
    const IonValue& item = f.list->children[f.next++].unwrapped();
    if (!item.is_struct()) continue;
    const auto node = add_item(cx, chapter, f.node, item);
    // One item adds at most one content string, so the text stops within
    // the file's size of the bound.
    if (chapter.text.size() > limit)
      return std::unexpected(Error::invalid_data("Text too large: chapter " + book.chapter_sections.at(chapter_id) +
                                                 " expands to more than " + std::to_string(limit) + " bytes"));
    if (chapter.text.size() > text_room)
      return std::unexpected(Error::invalid_data("Text too large: the book expands to more than " +
                                                 std::to_string(book.text_limits.book) + " bytes"));
    if (const auto* kids = item.field(sym::content_list); kids && kids->is_list()) stack.push_back({kids, 0, node});
  }
  return chapter;
}

}  // namespace pellix::kfx::storyline
