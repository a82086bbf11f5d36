#include "compiler/pipeline.hpp"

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

css::Stylesheet author_sheet(std::string_view text) {
  css::Stylesheet sheet = css::Stylesheet::parse(text);
  sheet.origin = css::Origin::Author;
  return sheet;
}

}  // namespace

Result<ir::Chapter> load_chapter(Importer& importer, ChapterId chapter) {
  auto raw = importer.load_raw(chapter);
  if (!raw) return std::unexpected(std::move(raw.error()));

  std::vector<css::Stylesheet> sheets;
  {
    StylesheetRefs refs = collect_stylesheet_refs(util::decode_utf8_lossy(as_text(*raw)));
    auto source = importer.source_id(chapter);
    // Linked sheets first, then style elements, whatever their order in the document.
    for (const auto& href : refs.links) {
      std::filesystem::path path = source ? resolve_href(*source, href) : std::filesystem::path(href);
      auto bytes = importer.load_asset(path);
      if (!bytes) continue;  // a missing sheet is simply left out
      sheets.push_back(author_sheet(util::decode_utf8_lossy(as_text(*bytes))));
    }
    for (const auto& text : refs.styles) sheets.push_back(author_sheet(text));
  }

  ir::Chapter out = compile_bytes(*raw, sheets);
  if (auto source = importer.source_id(chapter)) resolve_resource_paths(out, *source);
  return out;
}

ir::Chapter compile_bytes(std::span<const std::uint8_t> bytes, std::span<const css::Stylesheet> stylesheets) {
  std::string_view text = as_text(bytes);
  bool marked = (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ||
                (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)));
  // Valid UTF-8 without a byte-order mark is compiled in place.
  if (!marked && util::is_valid_utf8(text)) return compile_html(text, stylesheets);
  auto label = util::sniff_xml_encoding(bytes);
  std::string decoded = util::sniff_bom(bytes, label ? std::optional<std::string_view>(*label) : std::nullopt);
  return compile_html(decoded, stylesheets);
}

ir::Chapter compile_html(std::string_view text, std::span<const css::Stylesheet> stylesheets) {
  tree_sink::Dom dom = tree_sink::parse_html(text);
  std::vector<css::Stylesheet> sheets;
  sheets.reserve(stylesheets.size() + 1);
  sheets.push_back(css::user_agent_stylesheet());  // parsed anew on every call
  for (const auto& sheet : stylesheets) {
    css::Stylesheet copy;
    copy.rules = css::Rule::clone_list(sheet.rules);
    copy.origin = sheet.origin;
    sheets.push_back(std::move(copy));
  }
  ir::Chapter chapter = dom_to_ir(dom, sheets);
  optimizer::optimize(chapter);
  return chapter;
}

}  // namespace pellix::compiler
