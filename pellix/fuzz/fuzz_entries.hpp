#pragma once
// What each fuzz target does with one input. The libFuzzer programs call these
// and so does the fuzz smoke test of the normal build, so both exercise the
// same paths. Every entry must return normally for any input.
#include <cstdint>
#include <span>
#include <string_view>

#include "compiler/css/declaration.hpp"
#include "compiler/css/stylesheet.hpp"
#include "compiler/nesting_limit.hpp"
#include "compiler/pipeline.hpp"
#include "compiler/tree_sink.hpp"
#include "epub/archive.hpp"
#include "epub/parsers.hpp"
#include "import/epub_importer.hpp"
#include "io/byte_source.hpp"
#include "util/text_decode.hpp"

namespace pellix::fuzz {

inline std::string_view as_text(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The archive index, then a read of every indexed entry, then the importer's
// open over the same bytes.
inline void archive(std::span<const std::uint8_t> data) {
  auto source = io::ByteSource::from_bytes({data.begin(), data.end()});
  if (auto index = import::epub::index_archive(source)) {
    for (const auto& [name, location] : index->entries)
      (void)import::epub::read_entry_capped(source, index->entries, name, 1u << 20);
  }
  (void)import::epub::parse(source);
}

// The container and package documents.
inline void package(std::span<const std::uint8_t> data) {
  (void)epub::parser::parse_container(as_text(data));
  (void)epub::parser::parse_opf(import::epub::decode_document(data));
}

// The NCX and the navigation document's landmarks.
inline void navigation(std::span<const std::uint8_t> data) {
  std::string text = import::epub::decode_document(data);
  (void)epub::parser::parse_ncx(text);
  (void)epub::parser::parse_nav_landmarks(text);
}

// A chapter's bytes through the whole compile, its stylesheet pre-pass and
// the resolution of its references.
inline void compile(std::span<const std::uint8_t> data) {
  auto refs = compiler::collect_stylesheet_refs(util::decode_utf8_lossy(as_text(data)));
  std::vector<compiler::css::Stylesheet> sheets;
  for (const auto& text : refs.styles) sheets.push_back(compiler::css::Stylesheet::parse(text));
  auto chapter = compiler::compile_bytes(data, sheets);
  compiler::resolve_resource_paths(chapter, "OEBPS/Text/chapter.xhtml");
}

// Every child chain of the arena runs first_child → … → last_child with its
// parent and prev_sibling links set along it; a fault stops the program.
inline void check_dom_links(const compiler::tree_sink::Dom& dom) {
  using compiler::tree_sink::NO_NODE;
  using compiler::tree_sink::NodeId;
  for (NodeId p = 0; p < dom.nodes.size(); ++p) {
    NodeId prev = NO_NODE;
    std::size_t steps = 0;
    for (NodeId id = dom.nodes[p].first_child; id != NO_NODE; id = dom.nodes[id].next_sibling) {
      if (id >= dom.nodes.size() || ++steps > dom.nodes.size()) __builtin_trap();
      if (dom.nodes[id].parent != p || dom.nodes[id].prev_sibling != prev) __builtin_trap();
      prev = id;
    }
    if (dom.nodes[p].last_child != prev) __builtin_trap();
  }
}

// Chapter markup into the DOM arena, as it is and with its nesting cut to a
// few levels (so that small inputs reach the flattening paths too).
inline void html(std::span<const std::uint8_t> data) {
  const std::string text = util::decode_utf8_lossy(as_text(data));
  check_dom_links(compiler::tree_sink::parse_html(text));
  const compiler::PreparedMarkup limited = compiler::prepare_markup(text, 6, true);
  if (limited.text) check_dom_links(compiler::tree_sink::parse_html(*limited.text));
}

// A stylesheet text: its tokens (each within the text, every block closing
// after its opening), the text read as one rule body, and as a whole sheet.
inline void css(std::span<const std::uint8_t> data) {
  std::string text = util::decode_utf8_lossy(as_text(data));
  auto tokens = compiler::css::tokenize(text);
  for (std::size_t i = 0; i < tokens.tokens.size(); ++i) {
    const auto& t = tokens.tokens[i];
    if (t.begin > t.end || t.end > text.size()) __builtin_trap();
    if (t.opens_block() && (t.block_end <= i || t.block_end > tokens.tokens.size())) __builtin_trap();
  }
  (void)compiler::css::parse_rule_body(text);
  (void)compiler::css::Stylesheet::parse(text);
}

}  // namespace pellix::fuzz
