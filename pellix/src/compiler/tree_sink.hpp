#pragma once
// Building a DOM arena from HTML text. The HTML5 tree builder drives a tree
// sink, which answers a fixed set of operations on the arena.
#include <string_view>
#include <vector>

#include "compiler/dom.hpp"

namespace pellix::compiler::tree_sink {

enum class QuirksMode : std::uint8_t { NoQuirks, LimitedQuirks, Quirks };

// Parses the whole text with the HTML5 tree-construction rules (scripting
// enabled, so noscript content is text; a leading U+FEFF discarded; parse
// errors ignored; doctypes kept). Never fails. Nesting beyond the limit of
// compiler/nesting_limit.hpp is flattened before the parse.
Dom parse_html(std::string_view text);

class TreeSink {
 public:
  TreeSink() = default;
  explicit TreeSink(Dom dom) : dom_(std::move(dom)) {}

  NodeId document() const { return dom_.document; }
  // Attribute values are copied into the arena; names are interned there.
  NodeId create_element(QualName name, std::vector<Attribute> attributes);
  NodeId create_comment(std::string_view text);
  void append_child(NodeId parent, NodeId child);
  void append_child(NodeId parent, std::string_view text);  // merges with a last Text child
  void insert_before(NodeId sibling, NodeId child);
  void insert_before(NodeId sibling, std::string_view text);  // always a new Text node
  // Inserts before `element` when it has a parent, else appends to `fallback`;
  // text merges with a Text node standing just before `element`.
  void foster_insert(NodeId element, NodeId fallback, NodeId child);
  void foster_insert(NodeId element, NodeId fallback, std::string_view text);
  void append_doctype(std::string_view name, std::string_view public_id, std::string_view system_id);
  // Appends each attribute whose namespace, local name and prefix the element
  // lacks; `id`, `classes` and the id index stay as they were.
  void add_missing_attributes(NodeId element, std::vector<Attribute> attributes);
  void detach(NodeId node);
  void move_children(NodeId node, NodeId new_parent);
  // The element's name; the empty namespace and local name for any other node.
  QualName element_name(NodeId node) const;
  NodeId template_contents(NodeId template_element) const { return template_element; }
  void set_quirks_mode(QuirksMode mode) { quirks_mode_ = mode; }
  QuirksMode quirks_mode() const { return quirks_mode_; }
  Dom& dom() { return dom_; }
  // Hands the arena back.
  Dom finish() { return std::move(dom_); }

 private:
  QuirksMode quirks_mode_ = QuirksMode::NoQuirks;
  Dom dom_;
};

}  // namespace pellix::compiler::tree_sink
