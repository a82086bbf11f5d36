/*
 * Builds and queries a tree whose nodes sit in one flat vector and refer to each other by index.
 * New nodes enter through a single push and start unlinked; a separate append or insert gives them
 * a place, and detaching removes the links but keeps the record. Lookups go through a
 * bounds-checked accessor, so the "none" id simply ends a sibling walk. Because the vector can
 * reallocate as it grows, ids may be kept across node creation but node pointers may not. Element
 * views hold just the arena's address and an id, and read the current links at each call.
 */
#include "compiler/dom.hpp"

#include <array>
#include <utility>

#include "compiler/white_space.hpp"

namespace pellix::compiler::tree_sink {

namespace {

// Both lookups below scan this one table, so a row added here serves the two directions at once.
constexpr std::array<std::pair<Namespace, std::string_view>, 7> NAMESPACE_URLS{{
    {Namespace::None, ""},
    {Namespace::Html, "http://www.w3.org/1999/xhtml"},
    {Namespace::Svg, "http://www.w3.org/2000/svg"},
    {Namespace::MathMl, "http://www.w3.org/1998/Math/MathML"},
    {Namespace::XLink, "http://www.w3.org/1999/xlink"},
    {Namespace::Xml, "http://www.w3.org/XML/1998/namespace"},
    {Namespace::Xmlns, "http://www.w3.org/2000/xmlns/"},
}};

}  // namespace

std::string_view namespace_url(Namespace ns) {
  for (const auto& [n, url] : NAMESPACE_URLS) {
    if (n == ns) return url;
  }
  return {};
}

std::optional<Namespace> namespace_from_url(std::string_view url) {
  for (const auto& [n, u] : NAMESPACE_URLS) {
    if (u == url) return n;
  }
  return std::nullopt;
}

const std::string* Node::text() const {
  const auto* t = std::get_if<TextData>(&data);
  return t != nullptr ? &t->text : nullptr;
}

const std::string* Node::comment() const {
  const auto* c = std::get_if<CommentData>(&data);
  return c != nullptr ? &c->text : nullptr;
}

// The document record must be pushed first so that it gets index 0, the value `document` starts
// with.
Dom::Dom() { nodes.push_back(Node{DocumentData{}}); }

const ElementData* Dom::element(NodeId id) const {
  const Node* n = node(id);
  return n != nullptr ? n->element() : nullptr;
}

std::optional<ElementRef> Dom::element_ref(NodeId id) const {
  if (element(id) == nullptr) return std::nullopt;
  return ElementRef(*this, id);
}

std::vector<NodeId> Dom::children(NodeId first_child) const {
  std::vector<NodeId> out;
  // Bounded by the node count so that a damaged chain cannot loop forever.
  for (NodeId id = first_child; node(id) != nullptr && out.size() < nodes.size(); id = nodes[id].next_sibling) {
    out.push_back(id);
  }
  return out;
}

std::optional<NodeId> Dom::find_element(std::string_view local_name) const {
  // Children are pushed in reverse so that the first one is popped next, which gives document
  // order: children 3 and 7 go on as 7, 3, and the whole subtree of 3 is searched before 7.
  std::vector<NodeId> stack{document};
  std::vector<NodeId> kids;
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    const Node* n = node(id);
    if (n == nullptr) continue;
    if (const auto* e = n->element(); e != nullptr && e->name.local == local_name) return id;
    kids = children(n->first_child);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return std::nullopt;
}

std::optional<std::string_view> Dom::attr(NodeId id, std::string_view local_name) const {
  const ElementData* e = element(id);
  if (e == nullptr) return std::nullopt;
  for (const Attribute& a : e->attributes) {
    if (a.name.local == local_name) return std::string_view(a.value);
  }
  return std::nullopt;
}

std::string_view Dom::intern(std::string_view name) {
  // Node-based set: an entry never moves, so views into it stay valid, also
  // when the arena itself is moved.
  if (auto it = names_.find(name); it != names_.end()) return *it;
  return *names_.emplace(name).first;
}

NodeId Dom::push(NodeData data) {
  // The id is the list's size before the push, so it equals the new record's index. The push may
  // move the records, which leaves earlier Node pointers dangling.
  const auto id = static_cast<NodeId>(nodes.size());
  nodes.push_back(Node{std::move(data)});
  return id;
}

NodeId Dom::create_element(QualName name, std::vector<Attribute> attributes) {
  ElementData e;
  for (const Attribute& a : attributes) {
    if (a.name.local == "id") {
      e.id = a.value;
    } else if (a.name.local == "class") {
      // A repeated "class" attribute replaces the earlier list instead of adding to it.
      e.classes.clear();
      for (std::string_view piece : split_white_space(a.value)) e.classes.emplace_back(piece);
    }
  }
  e.attributes = std::move(attributes);
  e.name = name;
  // The id is copied out first because the push moves `e` away, and the index entry needs the node
  // id that only the push returns. With a duplicate id text, the index then points to the newer
  // element.
  std::optional<std::string> id_text = e.id;
  const NodeId id = push(std::move(e));
  if (id_text) id_index.insert_or_assign(std::move(*id_text), id);
  return id;
}

NodeId Dom::create_text(std::string_view text) { return push(TextData{std::string(text)}); }

NodeId Dom::create_comment(std::string_view text) { return push(CommentData{std::string(text)}); }

NodeId Dom::create_doctype(std::string_view name, std::string_view public_id, std::string_view system_id) {
  return push(DoctypeData{std::string(name), std::string(public_id), std::string(system_id)});
}

// The child's old links are overwritten without mending its former neighbours, so a linked child
// has to be detached first. Its own children are untouched and come along. An unknown id or a node
// appended to itself changes nothing.
void Dom::append(NodeId parent, NodeId child) {
  Node* p = node(parent);
  Node* c = node(child);
  if (p == nullptr || c == nullptr || parent == child) return;
  c->parent = parent;
  c->prev_sibling = p->last_child;
  c->next_sibling = NO_NODE;
  if (Node* last = node(p->last_child); last != nullptr) {
    last->next_sibling = child;
  } else {
    p->first_child = child;
  }
  p->last_child = child;
}

void Dom::append_text(NodeId parent, std::string_view text) {
  Node* p = node(parent);
  if (p == nullptr) return;
  // Adjacent text merges into one node: "ab" followed by "cd" becomes a single "abcd".
  if (Node* last = node(p->last_child); last != nullptr) {
    if (auto* t = std::get_if<TextData>(&last->data); t != nullptr) {
      t->text.append(text);
      return;
    }
  }
  // Creating the text can reallocate the list, so `p` is stale from here on; append looks the
  // parent up again by id.
  append(parent, create_text(text));
}

void Dom::insert_before(NodeId sibling, NodeId child) {
  Node* s = node(sibling);
  Node* c = node(child);
  if (s == nullptr || c == nullptr || sibling == child) return;
  const NodeId parent = s->parent;
  const NodeId prev = s->prev_sibling;
  c->parent = parent;
  c->prev_sibling = prev;
  c->next_sibling = sibling;
  s->prev_sibling = child;
  // Without a previous sibling the child becomes the parent's first. The parent's last child never
  // changes, since `sibling` still follows the new node.
  if (Node* p = node(prev); p != nullptr) {
    p->next_sibling = child;
  } else if (Node* par = node(parent); par != nullptr) {
    par->first_child = child;
  }
}

// Each side is mended separately: taking 5 out of 4, 5, 6 joins 4 and 6, while taking out an only
// child leaves the parent with neither first nor last. A second call finds no links and does
// nothing. `id_index` is not updated, so it can still name a detached element.
void Dom::detach(NodeId id) {
  Node* n = node(id);
  if (n == nullptr) return;
  Node* parent = node(n->parent);
  if (Node* prev = node(n->prev_sibling); prev != nullptr) {
    prev->next_sibling = n->next_sibling;
  } else if (parent != nullptr) {
    parent->first_child = n->next_sibling;
  }
  if (Node* next = node(n->next_sibling); next != nullptr) {
    next->prev_sibling = n->prev_sibling;
  } else if (parent != nullptr) {
    parent->last_child = n->prev_sibling;
  }
  n->parent = n->prev_sibling = n->next_sibling = NO_NODE;
}

// ---- ElementRef ----

std::optional<std::string_view> ElementRef::id() const {
  const auto& id = data().id;
  if (!id) return std::nullopt;
  // The view points into the node record itself, so it should not be kept while nodes are being
  // created.
  return std::string_view(*id);
}

bool ElementRef::has_class(std::string_view name) const {
  for (const std::string& c : data().classes) {
    if (c == name) return true;
  }
  return false;
}

std::optional<std::string_view> ElementRef::attribute(std::string_view local_name,
                                                      std::optional<Namespace> ns) const {
  for (const Attribute& a : data().attributes) {
    // With `ns` none the first match by local name wins; otherwise a same-named attribute in
    // another namespace is passed over and the search goes on.
    if (a.name.local == local_name && (!ns || a.name.ns == *ns)) return std::string_view(a.value);
  }
  return std::nullopt;
}

std::optional<ElementRef> ElementRef::parent_element() const {
  // The lookup yields none both for the document node and for an unlinked element.
  return dom_->element_ref(dom_->nodes[node_].parent);
}

std::optional<ElementRef> ElementRef::prev_sibling_element() const {
  for (NodeId id = dom_->nodes[node_].prev_sibling; const Node* n = dom_->node(id); id = n->prev_sibling) {
    if (n->is_element()) return ElementRef(*dom_, id);
  }
  return std::nullopt;
}

std::optional<ElementRef> ElementRef::next_sibling_element() const {
  for (NodeId id = dom_->nodes[node_].next_sibling; const Node* n = dom_->node(id); id = n->next_sibling) {
    if (n->is_element()) return ElementRef(*dom_, id);
  }
  return std::nullopt;
}

bool ElementRef::is_empty() const {
  // Only direct children are inspected, as any element child already settles the answer.
  for (NodeId id = dom_->nodes[node_].first_child; const Node* n = dom_->node(id); id = n->next_sibling) {
    if (n->is_element()) return false;
    if (const std::string* t = n->text(); t != nullptr && !is_all_white_space(*t)) return false;
  }
  return true;
}

bool ElementRef::is_link() const { return local_name() == "a" && dom_->attr(node_, "href").has_value(); }

bool ElementRef::is_root() const {
  const NodeId parent = dom_->nodes[node_].parent;
  // A detached element has no parent and therefore does not count as a root.
  return parent != NO_NODE && parent == dom_->document;
}

}  // namespace pellix::compiler::tree_sink
