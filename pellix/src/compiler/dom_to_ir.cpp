#include "compiler/dom_to_ir.hpp"

#include <optional>
#include <string>
#include <vector>

#include "compiler/css/cascade.hpp"
#include "compiler/element_roles.hpp"
#include "compiler/element_semantics.hpp"
#include "compiler/white_space.hpp"

namespace pellix::compiler {

namespace {

using tree_sink::NO_NODE;

// The first non-empty value of an attribute whose local name is "lang".
std::optional<std::string_view> lang_of(const tree_sink::ElementData& element) {
  for (const auto& attribute : element.attributes) {
    if (attribute.name.local == "lang" && !attribute.value.empty()) return attribute.value;
  }
  return std::nullopt;
}

bool is_inline_content(ir::Role r) {
  return r == ir::Role::Text || r == ir::Role::Image || r == ir::Role::Link || r == ir::Role::Inline ||
         r == ir::Role::Break;
}

// One element whose children are being converted.
struct Level {
  tree_sink::NodeId next_child;
  ir::NodeId ir_parent;
  std::optional<ir::StyleId> style;  // what the children inherit from; none: the walk's start style
  bool last_inline = false;    // the last node made below `ir_parent` is inline content
  bool pending_space = false;  // a dropped line break waits to see what follows it
};

class Walk {
 public:
  Walk(DomConverter& converter, const ir::ComputedStyle& start_style)
      : c_(converter), start_style_(start_style) {}

  void run(tree_sink::NodeId dom_node, ir::NodeId ir_parent) {
    const tree_sink::Node* start = c_.dom.node(dom_node);
    if (start == nullptr) return;
    levels_.push_back({start->first_child, ir_parent, std::nullopt});
    std::size_t visits_left = c_.dom.nodes.size();  // a tree visits each node once
    while (!levels_.empty()) {
      Level& level = levels_.back();
      const tree_sink::Node* node = c_.dom.node(level.next_child);
      if (node == nullptr || visits_left == 0) {
        levels_.pop_back();
        continue;
      }
      --visits_left;
      tree_sink::NodeId id = level.next_child;
      level.next_child = node->next_sibling;
      if (const tree_sink::ElementData* element = node->element()) {
        element_node(id, *element, *node);  // may grow `levels_`
      } else if (const std::string* text = node->text()) {
        text_node(level, *text);
      }
    }
  }

 private:
  ir::NodeId append(Level& level, ir::Role role, std::uint8_t level_number, ir::StyleId style) {
    if (level.pending_space && is_inline_content(role)) append_text(level, " ");
    level.pending_space = false;
    ir::NodeId id = c_.chapter.push_node(role, level_number, style, level.ir_parent);
    c_.chapter.append_child(level.ir_parent, id);
    level.last_inline = is_inline_content(role);
    return id;
  }

  void append_text(Level& level, std::string_view text) {
    level.pending_space = false;
    ir::NodeId id = c_.chapter.push_node(ir::Role::Text, 0, 0, level.ir_parent);
    c_.chapter.append_child(level.ir_parent, id);
    auto [start, length] = c_.chapter.push_text(text);
    c_.chapter.nodes[id].text_start = start;
    c_.chapter.nodes[id].text_len = length;
    level.last_inline = true;
  }

  // An element's style is kept only in the pool: interning stores an equal
  // copy, which its children then inherit from.
  const ir::ComputedStyle& style_of(const Level& level) const {
    return level.style ? c_.chapter.styles[*level.style] : start_style_;
  }

  void element_node(tree_sink::NodeId id, const tree_sink::ElementData& element, const tree_sink::Node& node) {
    Level& level = levels_.back();
    ir::ComputedStyle style = css::cascade(c_.dom, id, c_.stylesheets, &style_of(level), &c_.cascade_context);
    if (auto lang = lang_of(element)) style.language = std::string(*lang);
    ElementRole role = element_role(element.name.local);
    if (role.role != ir::Role::Break && style.display == ir::Display::None) return;
    ir::StyleId style_id = c_.chapter.styles.intern(std::move(style));
    ir::NodeId made = append(level, role.role, role.level, style_id);
    record_semantics(c_.chapter.semantics, made, element.name.local, element.attributes);
    if (element.name.local == "th") c_.chapter.semantics.header_cells.insert_or_assign(made, true);
    if (node.first_child != NO_NODE) levels_.push_back({node.first_child, made, style_id});
  }

  void text_node(Level& level, const std::string& text) {
    if (!is_all_white_space(text)) {
      if (level.pending_space) append_text(level, " ");
      append_text(level, text);
      return;
    }
    if (text.find('\n') == std::string::npos || style_of(level).display == ir::Display::Inline) {
      append_text(level, " ");
      return;
    }
    // A line break in the layout of block content is dropped, except where it
    // separates two pieces of inline content: there it is the space between
    // two words, written when inline content follows it.
    if (level.last_inline) level.pending_space = true;
  }

  DomConverter& c_;
  const ir::ComputedStyle& start_style_;
  std::vector<Level> levels_;
};

}  // namespace

void dom_to_ir_node(DomConverter& converter, tree_sink::NodeId dom_node, ir::NodeId ir_parent,
                    const ir::ComputedStyle& parent_style) {
  Walk(converter, parent_style).run(dom_node, ir_parent);
}

ir::Chapter dom_to_ir(const tree_sink::Dom& dom, std::span<const css::Stylesheet> stylesheets) {
  DomConverter converter{ir::Chapter(), dom, stylesheets};
  tree_sink::NodeId start = dom.find_element("body").value_or(dom.document);

  std::optional<std::string_view> document_lang;
  if (auto html = dom.find_element("html")) {
    if (const tree_sink::ElementData* element = dom.element(*html)) document_lang = lang_of(*element);
  }

  ir::ComputedStyle root_style = dom.element(start) != nullptr
                                     ? css::cascade(dom, start, stylesheets, nullptr, &converter.cascade_context)
                                     : ir::ComputedStyle::default_style();
  if (document_lang && !root_style.language) root_style.language = std::string(*document_lang);

  dom_to_ir_node(converter, start, 0, root_style);
  return std::move(converter.chapter);
}

}  // namespace pellix::compiler
