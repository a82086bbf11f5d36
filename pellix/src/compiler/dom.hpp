#pragma once
// The DOM arena of one parsed chapter: a flat list of node records linked into
// a tree by 32-bit ids. Nodes are only appended; an unlinked node stays in the
// list, unreachable, so every id handed out stays valid while the arena lives.
// The arena owns every node, text and name in it; it can be moved, not copied.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace pellix::compiler::tree_sink {

using NodeId = std::uint32_t;
inline constexpr NodeId NO_NODE = 0xFFFF'FFFFu;  // "none"

enum class Namespace : std::uint8_t { None, Html, Svg, MathMl, XLink, Xml, Xmlns };

// The namespace's URL ("" for None); and the namespace a URL names, if any.
std::string_view namespace_url(Namespace ns);
std::optional<Namespace> namespace_from_url(std::string_view url);

// Element and attribute names. `local` and `prefix` view texts owned by the
// arena (or static texts); equal names compare equal by content.
struct QualName {
  Namespace ns = Namespace::None;
  std::string_view local;
  std::optional<std::string_view> prefix;
};

struct Attribute {
  std::string value;
  QualName name;
};

struct DocumentData {};
struct ElementData {
  std::vector<Attribute> attributes;  // parser order; later additions at the end
  std::vector<std::string> classes;   // "class" split at white space, fixed at creation
  std::optional<std::string> id;      // "id", fixed at creation
  QualName name;
};
struct TextData {
  std::string text;
};
struct CommentData {
  std::string text;
};
struct DoctypeData {
  std::string name, public_id, system_id;
};
using NodeData = std::variant<DocumentData, ElementData, TextData, CommentData, DoctypeData>;

struct Node {
  NodeData data;
  NodeId parent = NO_NODE;
  NodeId first_child = NO_NODE;
  NodeId last_child = NO_NODE;
  NodeId prev_sibling = NO_NODE;
  NodeId next_sibling = NO_NODE;

  bool is_element() const { return std::holds_alternative<ElementData>(data); }
  bool is_text() const { return std::holds_alternative<TextData>(data); }
  const ElementData* element() const { return std::get_if<ElementData>(&data); }
  ElementData* element() { return std::get_if<ElementData>(&data); }
  // The text of a Text node; nullptr for every other kind.
  const std::string* text() const;
  const std::string* comment() const;
  const DoctypeData* doctype() const { return std::get_if<DoctypeData>(&data); }
};

class ElementRef;

class Dom {
 public:
  // An arena holding only the document node (id 0) and an empty id index.
  Dom();
  Dom(Dom&&) noexcept = default;
  Dom& operator=(Dom&&) noexcept = default;
  Dom(const Dom&) = delete;
  Dom& operator=(const Dom&) = delete;

  std::vector<Node> nodes;
  std::unordered_map<std::string, NodeId> id_index;  // id text -> element created last with it
  NodeId document = 0;

  // The node record of an id; nullptr for NO_NODE or an id beyond the list.
  const Node* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
  Node* node(NodeId id) { return id < nodes.size() ? &nodes[id] : nullptr; }
  // The element payload of an id; nullptr when it names no element.
  const ElementData* element(NodeId id) const;
  // The element view of an id; none when it names no element.
  std::optional<ElementRef> element_ref(NodeId id) const;

  // The given node and every following sibling, in order (empty for none).
  // Called with a node's `first_child` it lists that node's children.
  std::vector<NodeId> children(NodeId first_child) const;
  // The first element in document order whose local name equals `local_name`
  // (any namespace). Walks with an explicit stack.
  std::optional<NodeId> find_element(std::string_view local_name) const;
  // The value of the node's first attribute with this local name (any
  // namespace or prefix); none for a node that is not an element.
  std::optional<std::string_view> attr(NodeId node, std::string_view local_name) const;

  // A text owned by the arena that equals `name`; equal names give the same view.
  std::string_view intern(std::string_view name);

  // Building (used by the tree sink; tests may build by hand).
  // Appends an unlinked Element; its `id` and `classes` come from the "id" and
  // "class" attributes (a later one replaces an earlier one), and `id_index`
  // maps its id to it.
  NodeId create_element(QualName name, std::vector<Attribute> attributes);
  NodeId create_text(std::string_view text);
  NodeId create_comment(std::string_view text);
  NodeId create_doctype(std::string_view name, std::string_view public_id, std::string_view system_id);
  // Links an unlinked `child` as the last child of `parent`.
  void append(NodeId parent, NodeId child);
  // Appends text to the parent's last child when that is a Text node, else
  // links a new Text node as the last child.
  void append_text(NodeId parent, std::string_view text);
  // Links an unlinked `child` immediately before `sibling`.
  void insert_before(NodeId sibling, NodeId child);
  // Unlinks the node from its parent and siblings; its children stay with it.
  void detach(NodeId node);

 private:
  NodeId push(NodeData data);
  // Looked up by view, so a name already present costs no allocation.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
};

// The view of one element that the selector matcher is given.
class ElementRef {
 public:
  ElementRef(const Dom& dom, NodeId node) : dom_(&dom), node_(node) {}

  const Dom& dom() const { return *dom_; }
  NodeId node() const { return node_; }
  const ElementData& data() const { return *dom_->element(node_); }

  std::string_view local_name() const { return data().name.local; }
  Namespace name_space() const { return data().name.ns; }
  // The element's `id` member (not a fresh attribute lookup).
  std::optional<std::string_view> id() const;
  const std::vector<std::string>& classes() const { return data().classes; }
  bool has_class(std::string_view name) const;
  // The value of the first attribute with this local name in namespace `ns`
  // (Namespace::None for an attribute selector without a prefix); `ns` none
  // accepts any namespace.
  std::optional<std::string_view> attribute(std::string_view local_name,
                                            std::optional<Namespace> ns = Namespace::None) const;

  // The parent when it is an element (the root element's parent is the
  // document, which is not one).
  std::optional<ElementRef> parent_element() const;
  // The nearest element along prev_sibling / next_sibling, other kinds skipped.
  std::optional<ElementRef> prev_sibling_element() const;
  std::optional<ElementRef> next_sibling_element() const;
  // No element child and no Text child holding anything but white space
  // (Unicode White_Space); comments ignored.
  bool is_empty() const;
  // Local name "a" with an "href" attribute in any namespace.
  bool is_link() const;
  // Its parent is the document node.
  bool is_root() const;

  friend bool operator==(const ElementRef& a, const ElementRef& b) {
    return a.dom_ == b.dom_ && a.node_ == b.node_;
  }

 private:
  const Dom* dom_;
  NodeId node_;
};

}  // namespace pellix::compiler::tree_sink
