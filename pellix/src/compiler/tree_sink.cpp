/*
 * Carries out tree-building operations on the DOM arena the sink owns. Most calls pass straight to
 * the arena; the rest add what it is not asked to do itself, such as interning names, choosing a
 * foster position or merging attributes. Nodes are addressed by id, and several operations do
 * nothing when an id names no node.
 */
#include "compiler/tree_sink.hpp"

#include <utility>

namespace pellix::compiler::tree_sink {

namespace {

// The name with its texts interned in the arena.
QualName interned(Dom& dom, const QualName& name) {
  QualName out{name.ns, dom.intern(name.local), std::nullopt};
  if (name.prefix) out.prefix = dom.intern(*name.prefix);
  return out;
}

}  // namespace

NodeId TreeSink::create_element(QualName name, std::vector<Attribute> attributes) {
  for (Attribute& a : attributes) a.name = interned(dom_, a.name);
  // The element name and the attribute names are interned before the arena takes them; attribute
  // values are moved in as they are.
  return dom_.create_element(interned(dom_, name), std::move(attributes));
}

NodeId TreeSink::create_comment(std::string_view text) { return dom_.create_comment(text); }

void TreeSink::append_child(NodeId parent, NodeId child) { dom_.append(parent, child); }

void TreeSink::append_child(NodeId parent, std::string_view text) { dom_.append_text(parent, text); }

void TreeSink::insert_before(NodeId sibling, NodeId child) { dom_.insert_before(sibling, child); }

void TreeSink::insert_before(NodeId sibling, std::string_view text) {
  // Checked before create_text, so that an unknown sibling does not leave an unattached text node
  // in the arena.
  if (dom_.node(sibling) == nullptr) return;
  dom_.insert_before(sibling, dom_.create_text(text));
}

void TreeSink::foster_insert(NodeId element, NodeId fallback, NodeId child) {
  const Node* e = dom_.node(element);
  if (e != nullptr && e->parent != NO_NODE) {
    dom_.insert_before(element, child);
  } else {
    dom_.append(fallback, child);
  }
}

void TreeSink::foster_insert(NodeId element, NodeId fallback, std::string_view text) {
  const Node* e = dom_.node(element);
  if (e == nullptr || e->parent == NO_NODE) {
    dom_.append_text(fallback, text);
    return;
  }
  // Adjacent text is extended in place: "ab" before the element followed by "c" becomes one node
  // "abc". Otherwise a new text node goes directly before the element.
  if (Node* prev = dom_.node(e->prev_sibling); prev != nullptr) {
    if (auto* t = std::get_if<TextData>(&prev->data); t != nullptr) {
      t->text.append(text);
      return;
    }
  }
  dom_.insert_before(element, dom_.create_text(text));
}

void TreeSink::append_doctype(std::string_view name, std::string_view public_id, std::string_view system_id) {
  dom_.append(dom_.document, dom_.create_doctype(name, public_id, system_id));
}

void TreeSink::add_missing_attributes(NodeId element, std::vector<Attribute> attributes) {
  Node* n = dom_.node(element);
  ElementData* e = n != nullptr ? n->element() : nullptr;
  if (e == nullptr) return;
  for (Attribute& a : attributes) {
    bool present = false;
    // The list searched includes attributes added earlier in this call, so of two equal new names
    // the first one wins. An existing attribute keeps its value.
    for (const Attribute& have : e->attributes) {
      if (have.name.ns == a.name.ns && have.name.local == a.name.local && have.name.prefix == a.name.prefix) {
        present = true;
        break;
      }
    }
    if (present) continue;
    a.name = interned(dom_, a.name);
    e->attributes.push_back(std::move(a));
  }
}

void TreeSink::detach(NodeId node) { dom_.detach(node); }

void TreeSink::move_children(NodeId node, NodeId new_parent) {
  Node* n = dom_.node(node);
  if (n == nullptr) return;
  // The ids are copied first because clearing and appending rewrite the sibling links that the
  // walk follows.
  std::vector<NodeId> kids = dom_.children(n->first_child);
  for (NodeId k : kids) {
    Node& c = dom_.nodes[k];
    c.parent = c.prev_sibling = c.next_sibling = NO_NODE;
  }
  n->first_child = n->last_child = NO_NODE;
  // With an unknown new parent the children stay detached, since their old links are already
  // cleared.
  if (dom_.node(new_parent) == nullptr) return;
  for (NodeId k : kids) dom_.append(new_parent, k);
}

QualName TreeSink::element_name(NodeId node) const {
  const ElementData* e = dom_.element(node);
  return e != nullptr ? e->name : QualName{};
}

}  // namespace pellix::compiler::tree_sink
