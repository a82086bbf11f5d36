/*
 * Turns a chapter's node tree into an XHTML document. write_document runs a Writer over the tree,
 * then wraps the markup it gathered in a fixed head and body and hands over the list of sources.
 * The Writer walks depth first with its own stack of frames, so deep nesting can't exhaust the
 * call stack. Its begin writes a start tag and pushes a frame if the node has children; close
 * writes the end tag once that frame has no child left. When links are given, references go
 * through rewrite_reference before they are XML-escaped into attributes.
 */
#include "export/html_synth.hpp"

#include <limits>
#include <unordered_set>

#include "export/paths.hpp"

namespace pellix::export_::html_synth {

namespace {

using ir::NodeId;
using ir::Role;

// Indentation is cosmetic; beyond this depth lines are not indented further,
// so a deeply nested chapter stays linear in size.
constexpr std::size_t kMaxIndent = 64;

struct Element {
  const char* name;
  bool block;
  bool is_void;
};

// in_table is true only when the direct parent is a table. A container there becomes a row group
// and a caption a table caption; one level further down the same roles give div and figcaption.
Element element_for(const ir::Chapter& c, NodeId id, bool in_table) {
  const auto& n = c.nodes[id];
  switch (n.role) {
    case Role::Text: return {"span", false, false};
    case Role::Paragraph: return {"p", true, false};
    case Role::Heading: {
      static const char* const h[] = {"h6", "h1", "h2", "h3", "h4", "h5", "h6"};
      // Level 3 gives h3; 0 and anything above 5 give h6, and the range check keeps the index
      // inside the array.
      return {n.level >= 1 && n.level <= 5 ? h[n.level] : "h6", true, false};
    }
    case Role::Container: return {in_table ? "tbody" : "div", true, false};
    case Role::Image: return {"img", false, true};
    case Role::Link: return {"a", false, false};
    case Role::OrderedList: return {"ol", true, false};
    case Role::UnorderedList: return {"ul", true, false};
    case Role::ListItem: return {"li", true, false};
    case Role::Table: return {"table", true, false};
    case Role::TableRow: return {"tr", true, false};
    case Role::TableCell: return {c.semantics.is_header_cell(id) ? "th" : "td", true, false};
    case Role::Aside:
    case Role::Footnote: return {"aside", true, false};
    case Role::Figure: return {"figure", true, false};
    case Role::Inline: return {"span", false, false};
    case Role::BlockQuote: return {"blockquote", true, false};
    case Role::Root: return {"div", true, false};
    case Role::Break: return {"br", false, true};
    case Role::Rule: return {"hr", true, true};
    case Role::DefinitionList: return {"dl", true, false};
    case Role::DefinitionTerm: return {"dt", true, false};
    case Role::DefinitionDescription: return {"dd", true, false};
    case Role::CodeBlock: return {"pre", true, false};
    case Role::Caption: return {in_table ? "caption" : "figcaption", true, false};
  }
  return {"div", true, false};
}

// One step of a frame's child order: a node, or the start or end of a tbody
// that groups rows written straight under a table with row groups.
enum class Step : std::uint8_t { Node, TbodyOpen, TbodyClose };
struct Item {
  Step step;
  NodeId id;
};

// An element whose start tag is out and whose children are still being written. They come either
// from order or from next; begin sets up just one of the two.
struct Frame {
  const char* close = nullptr;  // element to close; null for the body
  bool block = false;
  bool indented = false;
  bool outer_pre = false;  // the element itself sits inside preformatted content
  bool pre = false;        // its children do
  bool table = false;
  std::optional<NodeId> next;  // next child along the sibling chain
  std::vector<Item> order;     // explicit order (tables), used when not empty
  std::size_t pos = 0;
};

class Writer {
 public:
  Writer(const ir::Chapter& c, const ClassNames& cls, const Links* links) : c_(c), cls_(cls), links_(links) {}

  // Starts at node 0's children, so the root itself gets no tag. Each turn handles one child or
  // closes one finished frame. In a proper tree a node costs at most two turns plus two tbody
  // markers, which the budget of four covers.
  void write_body() {
    Frame body;
    body.next = c_.nodes.empty() ? std::nullopt : c_.nodes[0].first_child;
    stack_.push_back(std::move(body));
    std::size_t budget = c_.nodes.size() * 4 + 16;  // a cycle in the links ends the walk
    while (!stack_.empty()) {
      if (budget-- == 0) break;
      Frame& f = stack_.back();
      std::optional<Item> item;
      if (!f.order.empty()) {
        if (f.pos < f.order.size()) item = f.order[f.pos++];
      } else if (f.next) {
        NodeId id = *f.next;
        // Steps on before the child is written. An id outside the node array ends the chain, and
        // begin ignores it.
        f.next = id < c_.nodes.size() ? c_.nodes[id].next_sibling : std::nullopt;
        item = Item{Step::Node, id};
      }
      if (!item) {
        close(stack_.back());
        stack_.pop_back();
        continue;
      }
      // Taken by value: begin may push a frame and so move the stack's storage, after which f must
      // not be used.
      bool pre = f.pre, table = f.table;
      switch (item->step) {
        case Step::TbodyOpen:
          indent();
          out += "<tbody>\n";
          ++depth_;
          break;
        case Step::TbodyClose:
          --depth_;
          indent();
          out += "</tbody>\n";
          break;
        case Step::Node: begin(item->id, pre, table); break;
      }
    }
    while (!stack_.empty()) stack_.pop_back();
  }

  std::string out;
  std::vector<std::string> sources;

 private:
  void indent() { out.append(2 * std::min(depth_, kMaxIndent), ' '); }

  void close(const Frame& f) {
    if (!f.close) return;
    // begin raised depth_ for this frame; lowering it before indenting puts the end tag under its
    // start tag.
    if (f.indented) {
      --depth_;
      indent();
    }
    out += "</";
    out += f.close;
    out += '>';
    if (f.block && !f.outer_pre) out += '\n';
  }

  // A missing value writes nothing, while a present but empty one still writes the attribute, so
  // an empty alt survives.
  void text_attr(const char* name, std::optional<std::string_view> v) {
    if (!v) return;
    attrs_ += ' ';
    attrs_ += name;
    attrs_ += "=\"";
    append_escaped(attrs_, *v);
    attrs_ += '"';
  }

  void number_attr(const char* name, std::uint32_t v) {
    attrs_ += ' ';
    attrs_ += name;
    attrs_ += "=\"";
    attrs_ += std::to_string(v);
    attrs_ += '"';
  }

  // Without links the reference is written and recorded as stored. With links the attribute gets
  // the rewritten text, while a source is recorded by its archive path; one that resolves to
  // nothing, such as an absolute URL, is not recorded.
  void reference_attr(const char* name, std::string_view ref, bool is_source) {
    if (!links_) {
      text_attr(name, ref);
      if (is_source) record(std::string(ref));
      return;
    }
    auto r = rewrite_reference(ref, *links_);
    text_attr(name, r.text);
    if (is_source && !r.resolved.empty()) record(std::move(r.resolved));
  }

  // The set filters repeats and the vector keeps the order of first use.
  void record(std::string src) {
    if (seen_.insert(src).second) sources.push_back(std::move(src));
  }

  // Fills attrs_, a buffer reused from node to node: begin has to copy it out before the next
  // call. A style without a class name gets no class attribute.
  void build_attrs(NodeId id, Role role) {
    attrs_.clear();
    const auto& s = c_.semantics;
    auto cls = cls_.find(c_.nodes[id].style);
    if (cls != cls_.end()) {
      attrs_ += " class=\"";
      attrs_ += cls->second;
      attrs_ += '"';
    }
    text_attr("id", s.id(id));
    if (auto h = s.href(id)) reference_attr("href", *h, false);
    if (auto v = s.src(id)) reference_attr("src", *v, true);
    text_attr("alt", s.alt(id));
    text_attr("title", s.title(id));
    text_attr("xml:lang", s.lang(id));
    if (role == Role::OrderedList)
      if (auto v = s.list_start(id)) number_attr("start", *v);
    if (role == Role::TableCell) {
      // Spans outside what HTML accepts are left out.
      if (auto v = s.row_span(id); v && *v <= 65534) number_attr("rowspan", *v);
      // A colspan of 0 or 1001 is dropped, but a rowspan of 0 passes above, as HTML lets it mean
      // the rest of the row group.
      if (auto v = s.col_span(id); v && *v >= 1 && *v <= 1000) number_attr("colspan", *v);
    }
  }

  // Puts a table's children in the order HTML wants. The first caption leads, and if any child is
  // a container, runs of other children are wrapped in a tbody, because rows and row groups may
  // not be mixed. Children r1, group, caption, r2 come out as caption, open, r1, close, group,
  // open, r2, close. Without a container the rows stay bare.
  std::vector<Item> table_order(NodeId table) {
    std::vector<NodeId> kids;
    // The size limit ends the loop if the sibling links form a cycle.
    for (auto k = c_.nodes[table].first_child; k && *k < c_.nodes.size() && kids.size() < c_.nodes.size();
         k = c_.nodes[*k].next_sibling)
      kids.push_back(*k);
    std::vector<Item> order;
    std::optional<NodeId> caption;
    bool groups = false;
    for (auto k : kids) {
      if (!caption && c_.nodes[k].role == Role::Caption) caption = k;
      if (c_.nodes[k].role == Role::Container) groups = true;
    }
    if (caption) order.push_back({Step::Node, *caption});
    bool open = false;
    for (auto k : kids) {
      if (caption && k == *caption) continue;
      bool loose = groups && c_.nodes[k].role != Role::Container;
      if (loose && !open) order.push_back({Step::TbodyOpen, 0}), open = true;
      if (!loose && open) order.push_back({Step::TbodyClose, 0}), open = false;
      order.push_back({Step::Node, k});
    }
    if (open) order.push_back({Step::TbodyClose, 0});
    return order;
  }

  // Writes a node's start, and the whole of it when it is void or has no children. pre and
  // in_table describe the parent.
  void begin(NodeId id, bool pre, bool in_table) {
    if (id >= c_.nodes.size()) return;
    const auto& n = c_.nodes[id];
    // Plain text is written bare, with no span. An empty text node goes on and gets a span, which
    // can still carry an id.
    if (n.role == Role::Text && n.text_len > 0 && !n.first_child) {
      append_escaped(out, c_.node_text(id));
      return;
    }
    Element el = element_for(c_, id, in_table);
    build_attrs(id, n.role);
    // This asks about the parent, so a code block's own start tag is still indented; f.indented
    // below asks about the content, where added space would show.
    bool lines = el.block && !pre;
    if (lines) indent();
    out += '<';
    out += el.name;
    out += attrs_;
    if (el.is_void) {
      out += "/>";
      if (lines) out += '\n';
      return;
    }
    out += '>';
    // A text node that also has children keeps its own text first.
    if (n.role == Role::Text) append_escaped(out, c_.node_text(id));
    if (!n.first_child) {
      out += "</";
      out += el.name;
      out += '>';
      if (lines) out += '\n';
      return;
    }
    Frame f;
    f.close = el.name;
    f.block = el.block;
    f.outer_pre = pre;
    f.pre = pre || n.role == Role::CodeBlock;  // preformatted content is written unchanged
    f.indented = el.block && !f.pre;
    f.table = n.role == Role::Table;
    if (f.table) {
      f.order = table_order(id);
    } else {
      f.next = n.first_child;
    }
    if (f.indented) {
      out += '\n';
      ++depth_;
    }
    stack_.push_back(std::move(f));
  }

  const ir::Chapter& c_;
  const ClassNames& cls_;
  const Links* links_;
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  std::string attrs_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

// The path is decoded before resolving, as the lookup needs the real characters of the archive
// name. If "ch2.xhtml#n1" resolves to a chapter written as "chapter_2.xhtml", the text becomes
// "chapter_2.xhtml#n1". Other files keep their archive path, encoded again, also when there is no
// chapter map.
Rewritten rewrite_reference(std::string_view ref, const Links& links) {
  using namespace export_::epub;
  if (ref.empty() || ref[0] == '#' || has_scheme(ref)) return {std::string(ref), {}};
  auto parts = split_reference(ref);
  if (parts.path.empty()) return {std::string(ref), {}};
  std::string resolved = resolve(links.folder, percent_decode(parts.path));
  if (resolved.empty()) return {std::string(ref), {}};
  Rewritten r;
  if (links.chapter_files) {
    auto it = links.chapter_files->find(resolved);
    if (it != links.chapter_files->end()) {
      r.text = it->second;
      r.text += parts.suffix;
      r.resolved = std::move(resolved);
      return r;
    }
  }
  append_url(r.text, resolved);
  r.text += parts.suffix;
  r.resolved = std::move(resolved);
  return r;
}

Document write_document(const ir::Chapter& chapter, const ClassNames& class_names, std::string_view title,
                        std::optional<std::string_view> stylesheet_href, const Links* links) {
  Writer w(chapter, class_names, links);
  w.write_body();
  Document d;
  // The body is already built, so one reservation can cover it and about 400 bytes for the head.
  d.xhtml.reserve(w.out.size() + 400);
  d.xhtml +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
      "<head>\n"
      "  <meta charset=\"utf-8\"/>\n"
      "  <title>";
  append_escaped(d.xhtml, title);
  d.xhtml += "</title>\n";
  if (stylesheet_href) {
    d.xhtml += "  <link rel=\"stylesheet\" type=\"text/css\" href=\"";
    append_escaped(d.xhtml, *stylesheet_href);
    d.xhtml += "\"/>\n";
  }
  d.xhtml += "</head>\n<body>\n";
  d.xhtml += w.out;
  d.xhtml += "</body>\n</html>\n";
  d.sources = std::move(w.sources);
  return d;
}

}  // namespace pellix::export_::html_synth
