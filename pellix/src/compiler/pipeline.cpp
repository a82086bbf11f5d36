#include "compiler/pipeline.hpp"

#include <optional>
#include <vector>

#include "compiler/css/user_agent.hpp"
#include "compiler/dom_to_ir.hpp"
#include "compiler/optimizer.hpp"
#include "compiler/tree_sink.hpp"
#include "util/text_decode.hpp"

namespace pellix::compiler {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool has_byte_order_mark(std::span<const std::uint8_t> bytes) {
  return (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ||
         (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)));
}

// Bytes that are valid UTF-8 without a byte-order mark are their own text:
// the stylesheet pre-pass and the compile would parse the same text.
bool is_plain_utf8(std::span<const std::uint8_t> bytes) {
  return !has_byte_order_mark(bytes) && util::is_valid_utf8(as_text(bytes));
}

// A stylesheet's own copy: the compile cascades a list of sheets that it
// holds, the user-agent sheet first.
css::Stylesheet copy_of(const css::Stylesheet& sheet) {
  css::Stylesheet copy;
  copy.rules = css::Rule::clone_list(sheet.rules);
  copy.origin = sheet.origin;
  return copy;
}

// Cascades `sheets` (the user-agent sheet first) over the parsed tree,
// converts it and optimises the chapter.
ir::Chapter convert(const tree_sink::Dom& dom, std::span<const css::Stylesheet> sheets) {
  ir::Chapter chapter = dom_to_ir(dom, sheets);
  optimizer::optimize(chapter);
  return chapter;
}

// Cascades the user-agent sheet and copies of the given sheets over the
// parsed tree, converts it and optimises the chapter.
ir::Chapter compile_parsed(const tree_sink::Dom& dom, std::span<const css::Stylesheet> stylesheets) {
  std::vector<css::Stylesheet> sheets;
  sheets.reserve(stylesheets.size() + 1);
  sheets.push_back(css::user_agent_stylesheet());
  for (const auto& sheet : stylesheets) sheets.push_back(copy_of(sheet));
  return convert(dom, sheets);
}

// The text of bytes that are not plain UTF-8: decoded by their byte-order
// mark, else as UTF-8 when valid, else by the XML declaration's encoding.
std::string decoded_text(std::span<const std::uint8_t> bytes) {
  auto label = util::sniff_xml_encoding(bytes);
  return util::sniff_bom(bytes, label ? std::optional<std::string_view>(*label) : std::nullopt);
}

}  // namespace

Result<ir::Chapter> load_chapter(Importer& importer, ChapterId chapter, StylesheetCache* cache) {
  auto raw = importer.load_raw(chapter);
  if (!raw) return std::unexpected(std::move(raw.error()));

  // Plain UTF-8 is parsed once: the pre-pass reads the tree the compile
  // then converts (the same text gives the same tree). Other bytes are read
  // leniently for the pre-pass and decoded properly for the compile.
  std::optional<tree_sink::Dom> parsed;
  if (is_plain_utf8(*raw)) parsed = tree_sink::parse_html(as_text(*raw));

  // The sheets are collected into the list the compile cascades: the
  // user-agent sheet, the linked sheets, then the style elements, whatever
  // their order in the document.
  std::vector<css::Stylesheet> sheets;
  sheets.push_back(css::user_agent_stylesheet());
  {
    StylesheetRefs refs = parsed ? collect_stylesheet_refs(*parsed)
                                 : collect_stylesheet_refs(util::decode_utf8_lossy(as_text(*raw)));
    auto source = importer.source_id(chapter);
    for (const auto& href : refs.links) {
      if (source && leaves_root(*source, href)) continue;  // outside the book: not read
      std::filesystem::path path = source ? resolve_href(*source, href) : std::filesystem::path(href);
      // A missing sheet is simply left out.
      if (cache) {
        if (const css::Stylesheet* sheet = cache->get(importer, path)) sheets.push_back(copy_of(*sheet));
        continue;
      }
      auto bytes = importer.load_asset(path);
      if (!bytes) continue;
      sheets.push_back(author_sheet(util::decode_utf8_lossy(as_text(*bytes))));
    }
    for (const auto& text : refs.styles) sheets.push_back(author_sheet(text));
  }

  ir::Chapter out = parsed ? convert(*parsed, sheets) : convert(tree_sink::parse_html(decoded_text(*raw)), sheets);
  parsed.reset();
  if (auto source = importer.source_id(chapter)) resolve_resource_paths(out, *source);
  return out;
}

ir::Chapter compile_bytes(std::span<const std::uint8_t> bytes, std::span<const css::Stylesheet> stylesheets) {
  // Valid UTF-8 without a byte-order mark is compiled in place.
  if (is_plain_utf8(bytes)) return compile_html(as_text(bytes), stylesheets);
  return compile_html(decoded_text(bytes), stylesheets);
}

ir::Chapter compile_html(std::string_view text, std::span<const css::Stylesheet> stylesheets) {
  return compile_parsed(tree_sink::parse_html(text), stylesheets);
}

}  // namespace pellix::compiler
