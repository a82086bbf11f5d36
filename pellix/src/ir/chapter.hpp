#pragma once
// The document model of one chapter: a flat node list forming a tree, one
// text buffer shared by every text node, the chapter's style pool and sparse
// tables of semantic attributes. Nodes are addressed by 32-bit ids; passes
// relink nodes and never delete them, so ids stay valid and walks start at 0.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ir/style_pool.hpp"
#include "pellix/chapter_id.hpp"

namespace pellix::ir {

using NodeId = std::uint32_t;

enum class Role : std::uint8_t {
  Text = 0,
  Paragraph = 1,
  Heading = 2,
  Container = 3,
  Image = 4,
  Link = 5,
  OrderedList = 6,
  UnorderedList = 7,
  ListItem = 8,
  Table = 9,
  TableRow = 10,
  TableCell = 11,
  Aside = 12,
  Footnote = 13,
  Figure = 14,
  Inline = 15,
  BlockQuote = 16,
  Root = 17,
  Break = 18,
  Rule = 19,
  DefinitionList = 20,
  DefinitionTerm = 21,
  DefinitionDescription = 22,
  CodeBlock = 23,
  Caption = 24,
};

struct Node {
  std::optional<NodeId> parent;
  std::optional<NodeId> first_child;
  std::optional<NodeId> next_sibling;
  StyleId style = 0;
  std::uint32_t text_start = 0;
  std::uint32_t text_len = 0;
  Role role = Role::Container;
  std::uint8_t level = 0;  // heading level; 0 for every other role
};

// Attribute tables keyed by node id; a node without the attribute has no entry.
// Builders insert into the maps directly (a later insert replaces).
struct Semantics {
  template <class V>
  using Map = std::unordered_map<NodeId, V>;
  Map<std::string> hrefs, srcs, alts, ids, titles, langs, epub_types, roles, datetimes;
  Map<std::uint32_t> list_starts, row_spans, col_spans;
  Map<bool> header_cells;
  Map<std::string> code_languages;

  std::optional<std::string_view> href(NodeId n) const { return text(hrefs, n); }
  std::optional<std::string_view> src(NodeId n) const { return text(srcs, n); }
  std::optional<std::string_view> alt(NodeId n) const { return text(alts, n); }
  std::optional<std::string_view> id(NodeId n) const { return text(ids, n); }
  std::optional<std::string_view> title(NodeId n) const { return text(titles, n); }
  std::optional<std::string_view> lang(NodeId n) const { return text(langs, n); }
  std::optional<std::string_view> epub_type(NodeId n) const { return text(epub_types, n); }
  std::optional<std::string_view> role(NodeId n) const { return text(roles, n); }
  std::optional<std::string_view> datetime(NodeId n) const { return text(datetimes, n); }
  std::optional<std::string_view> code_language(NodeId n) const { return text(code_languages, n); }
  std::optional<std::uint32_t> list_start(NodeId n) const { return number(list_starts, n); }
  std::optional<std::uint32_t> row_span(NodeId n) const { return number(row_spans, n); }
  std::optional<std::uint32_t> col_span(NodeId n) const { return number(col_spans, n); }
  bool is_header_cell(NodeId n) const {
    auto it = header_cells.find(n);
    return it != header_cells.end() && it->second;
  }
  // True when the node has an entry in any map, or a header-cell entry that is true.
  bool has_any(NodeId n) const {
    return hrefs.contains(n) || srcs.contains(n) || alts.contains(n) || ids.contains(n) || titles.contains(n) ||
           langs.contains(n) || epub_types.contains(n) || roles.contains(n) || datetimes.contains(n) ||
           code_languages.contains(n) || list_starts.contains(n) || row_spans.contains(n) ||
           col_spans.contains(n) || is_header_cell(n);
  }

 private:
  static std::optional<std::string_view> text(const Map<std::string>& m, NodeId n) {
    auto it = m.find(n);
    if (it == m.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  static std::optional<std::uint32_t> number(const Map<std::uint32_t>& m, NodeId n) {
    auto it = m.find(n);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
};

class Chapter {
 public:
  // Only the root (node 0: role Root, style 0, no links, empty range), a pool
  // holding the default style, empty text and empty semantics.
  Chapter();

  std::vector<Node> nodes;
  StylePool styles;
  std::string text;
  Semantics semantics;

  std::size_t node_count() const { return nodes.size(); }

  // Appends an unlinked node (`level` kept for Heading only) and returns its id.
  NodeId push_node(Role role, std::uint8_t level, StyleId style, std::optional<NodeId> parent);
  // Links `child` as the last child of `parent`. Constant time per call: the
  // last child appended to each parent is remembered and used when it is
  // still the end of that parent's chain; otherwise the chain is walked.
  // Ids outside the node list end the operation without linking.
  void append_child(NodeId parent, NodeId child);
  // Appends `s` to the text buffer; returns (start, length).
  std::pair<std::uint32_t, std::uint32_t> push_text(std::string_view s);
  // The bytes [start, start + len) of the text buffer; an empty view when the
  // range overflows, leaves the buffer or splits a UTF-8 character.
  std::string_view text_slice(std::uint32_t start, std::uint32_t len) const;
  // The text of a text node; empty for other roles.
  std::string_view node_text(NodeId id) const;
  // Appends the text under `node` in document order (a Text node's own text
  // before its children's). Walks with an explicit stack.
  void append_text(NodeId node, std::string& out) const;
  // For a finished chapter that is kept: releases what building it needed
  // and trims the node list and the text buffer to their contents.
  void compact();

 private:
  std::vector<NodeId> last_child_;  // per parent: the last child appended, or npos
};

}  // namespace pellix::ir
