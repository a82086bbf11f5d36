// The HTML5 tree builder is gumbo's. It builds a tree of its own, which is
// walked here with an explicit stack and replayed into the tree sink in
// document order; the result is the arena that a sink-driven parse builds.
#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/nesting_limit.hpp"
#include "compiler/tree_sink.hpp"

namespace pellix::compiler::tree_sink {

namespace {

// Frees the whole gumbo tree, including the nodes the Walker visits, so the walk has to end first.
// The default options fit because the parse uses a copy of them with the same allocator.
struct OutputDeleter {
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};
using OutputPtr = std::unique_ptr<GumboOutput, OutputDeleter>;

std::string_view view(const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); }

// Only `a` is folded, and only its ASCII letters, so `b` has to be lower case already.
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const char x = (a[k] >= 'A' && a[k] <= 'Z') ? static_cast<char>(a[k] + 32) : a[k];
    if (x != b[k]) return false;
  }
  return true;
}

// "<!doctype" anywhere in [begin, end), without regard to case.
bool has_doctype_between(std::string_view markup, std::size_t begin, std::size_t end) {
  constexpr std::string_view word = "<!doctype";
  end = std::min(end, markup.size());
  for (std::size_t k = begin; k + word.size() <= end; ++k) {
    if (markup[k] == '<' && equals_ci(markup.substr(k, word.size()), word)) return true;
  }
  return false;
}

// Replays one gumbo tree into the sink. Offsets in gumbo nodes and in the noscript list must both
// refer to `markup`, and all three constructor arguments are kept by view or reference, so what
// they refer to has to outlive the walker.
class Walker {
 public:
  Walker(std::string_view markup, const std::vector<std::uint32_t>& noscript_starts, TreeSink& sink)
      : markup_(markup), noscript_starts_(noscript_starts), sink_(sink) {}

  void run(const GumboNode* document) {
    const GumboDocument& doc = document->v.document;
    switch (doc.doc_type_quirks_mode) {
      case GUMBO_DOCTYPE_QUIRKS: sink_.set_quirks_mode(QuirksMode::Quirks); break;
      case GUMBO_DOCTYPE_LIMITED_QUIRKS: sink_.set_quirks_mode(QuirksMode::LimitedQuirks); break;
      default: sink_.set_quirks_mode(QuirksMode::NoQuirks); break;
    }
    // The tree builder records the doctype on the document, not as a node; it
    // stands after the comments that precede it in the markup.
    bool doctype_pending = doc.has_doctype;
    std::size_t scanned = 0;
    for (unsigned k = 0; k < doc.children.length; ++k) {
      const auto* child = static_cast<const GumboNode*>(doc.children.data[k]);
      if (doctype_pending) {
        const bool comment = child->type == GUMBO_NODE_COMMENT;
        const std::size_t at = comment ? child->v.text.start_pos.offset : markup_.size();
        if (!comment || has_doctype_between(markup_, scanned, at)) {
          append_doctype(doc);
          doctype_pending = false;
        } else {
          // Moves past the comment, so that a doctype written inside it is not mistaken for the
          // real one. With an 8-character comment, a 15-character doctype and a second comment,
          // the first search covers nothing, this sets 8, and the search from 8 to 23 finds the
          // doctype, which goes in ahead of the second comment.
          scanned = at + child->v.text.original_text.length;
        }
      }
      walk(child, sink_.document());
    }
    if (doctype_pending) append_doctype(doc);
  }

 private:
  struct Frame {
    const GumboNode* node;
    NodeId parent;
  };

  void append_doctype(const GumboDocument& doc) {
    sink_.append_doctype(view(doc.name), view(doc.public_identifier), view(doc.system_identifier));
  }

  void walk(const GumboNode* root, NodeId parent) {
    stack_.push_back({root, parent});
    while (!stack_.empty()) {
      const Frame frame = stack_.back();
      stack_.pop_back();
      const GumboNode* n = frame.node;
      switch (n->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const NodeId id = element(n->v.element);
          sink_.append_child(frame.parent, id);
          const GumboVector& kids = n->v.element.children;
          // Pushed in reverse so that the first child is popped first. With the parent attached
          // before its children, the sink sees document order.
          for (unsigned k = kids.length; k-- > 0;) {
            stack_.push_back({static_cast<const GumboNode*>(kids.data[k]), id});
          }
          break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          sink_.append_child(frame.parent, view(n->v.text.text));
          break;
        case GUMBO_NODE_COMMENT:
          sink_.append_child(frame.parent, sink_.create_comment(view(n->v.text.text)));
          break;
        case GUMBO_NODE_DOCUMENT:
          break;
      }
    }
  }

  QualName element_name(const GumboElement& e) {
    QualName name;
    switch (e.tag_namespace) {
      case GUMBO_NAMESPACE_SVG: name.ns = Namespace::Svg; break;
      case GUMBO_NAMESPACE_MATHML: name.ns = Namespace::MathMl; break;
      default: name.ns = Namespace::Html; break;
    }
    // Works on a copy, which gumbo trims from the full start tag to the bare name. An element the
    // parser implied has no original tag and leaves `written` empty.
    GumboStringPiece original = e.original_tag;
    if (original.data != nullptr && original.length > 0) gumbo_tag_from_original_text(&original);
    const std::string_view written(original.data != nullptr ? original.data : "", original.length);
    if (name.ns == Namespace::Html && is_renamed_noscript(e)) {
      name.local = "noscript";
      return name;
    }
    if (name.ns == Namespace::Svg && !written.empty()) {
      // Restores SVG's mixed case, such as linearGradient from lineargradient. A null result means
      // the name has no special spelling and is handled below.
      if (const char* svg = gumbo_normalize_svg_tagname(&original); svg != nullptr) {
        name.local = svg;
        return name;
      }
    }
    if (e.tag != GUMBO_TAG_UNKNOWN) {
      name.local = gumbo_normalized_tagname(e.tag);
      return name;
    }
    // Being a member, the buffer outlives this return, while the next unknown tag overwrites it;
    // element() hands the name to the sink before that can happen.
    lowered_.assign(written);
    for (char& c : lowered_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    name.local = lowered_;  // interned by the sink
    return name;
  }

  bool is_renamed_noscript(const GumboElement& e) const {
    // A real style or iframe element also has one of these tags, so the tag alone proves nothing
    // and the start offset decides. The binary search needs the offsets in ascending order.
    if (e.tag != GUMBO_TAG_NOFRAMES && e.tag != GUMBO_TAG_STYLE && e.tag != GUMBO_TAG_NOEMBED &&
        e.tag != GUMBO_TAG_IFRAME) {
      return false;
    }
    return std::binary_search(noscript_starts_.begin(), noscript_starts_.end(), e.start_pos.offset);
  }

  static Attribute attribute(const GumboAttribute& a) {
    Attribute out;
    out.value = view(a.value);
    out.name.local = view(a.name);
    switch (a.attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XLINK:
        out.name.ns = Namespace::XLink;
        out.name.prefix = "xlink";
        break;
      case GUMBO_ATTR_NAMESPACE_XML:
        out.name.ns = Namespace::Xml;
        out.name.prefix = "xml";
        break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        out.name.ns = Namespace::Xmlns;
        // The plain xmlns attribute stays without a prefix, while xmlns:xlink arrives with the
        // local name xlink and gets one.
        if (out.name.local != "xmlns") out.name.prefix = "xmlns";
        break;
      default:
        break;
    }
    return out;
  }

  NodeId element(const GumboElement& e) {
    // Attributes written in the element's own start tag were given at its
    // creation; the rest came from a later html or body start tag.
    const std::size_t tag_begin = e.start_pos.offset;
    // For a tag at 100 with length 20, an attribute at 110 is given and one at 400 is added. An
    // implied element has a tag of length 0, so all its attributes count as added.
    const std::size_t tag_end = tag_begin + e.original_tag.length;
    std::vector<Attribute> given;
    std::vector<Attribute> added;
    for (unsigned k = 0; k < e.attributes.length; ++k) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[k]);
      const std::size_t at = a->name_start.offset;
      (at >= tag_begin && at < tag_end ? given : added).push_back(attribute(*a));
    }
    // The id index names the element whose start tag came last in the markup
    // (the tree builder creates elements in that order, not in tree order).
    std::optional<std::string> id_text;
    for (const Attribute& a : given) {
      if (a.name.local == "id") id_text = a.value;
    }
    std::optional<NodeId> earlier;
    if (id_text) {
      // Looked up before create_element, after which the entry may name the new node.
      if (auto it = sink_.dom().id_index.find(*id_text); it != sink_.dom().id_index.end()) earlier = it->second;
    }
    const NodeId id = sink_.create_element(element_name(e), std::move(given));
    if (!added.empty()) sink_.add_missing_attributes(id, std::move(added));
    if (id_text) {
      // If the earlier holder's tag began at 300 and this one's at 120, the index is set back to
      // the earlier one; with 50 and 120 it is left as it stands after create_element.
      if (earlier && id_offsets_[*earlier] > tag_begin) sink_.dom().id_index[*id_text] = *earlier;
      id_offsets_[id] = static_cast<std::uint32_t>(tag_begin);
    }
    return id;
  }

  std::string_view markup_;
  const std::vector<std::uint32_t>& noscript_starts_;
  TreeSink& sink_;
  std::vector<Frame> stack_;
  std::string lowered_;
  std::unordered_map<NodeId, std::uint32_t> id_offsets_;
};

}  // namespace

Dom parse_html(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a leading U+FEFF is discarded
  const PreparedMarkup prepared = prepare_markup(text, MAX_NESTING_DEPTH, true);
  // Unchanged markup is parsed in place. Gumbo's nodes point into this buffer, so it must stay
  // alive until the walk is done, and the noscript offsets count from its start.
  const std::string_view markup = prepared.text ? std::string_view(*prepared.text) : text;

  GumboOptions options = kGumboDefaultOptions;
  // No parse errors are recorded, which spares memory on broken markup; the tree is the same.
  options.max_errors = 0;
  const OutputPtr output(gumbo_parse_with_options(&options, markup.data(), markup.size()));

  TreeSink sink;
  // Without a parsed document the sink is left untouched, and the caller gets the Dom of an empty
  // sink, not an error.
  if (output != nullptr && output->document != nullptr) {
    Walker(markup, prepared.noscript_starts, sink).run(output->document);
  }
  return sink.finish();
}

}  // namespace pellix::compiler::tree_sink
