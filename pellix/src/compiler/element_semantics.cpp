/*
 * Copies an element's kept attributes into the semantic tables, keyed by node. One loop picks the
 * table from the attribute's name; list starts, cell spans and code languages first pass an
 * element check and a parser, and a value that fails is left out. The text tables hold their own
 * copies, so they do not depend on the DOM's strings.
 */
#include "compiler/element_semantics.hpp"

#include <limits>
#include <string>

#include "compiler/white_space.hpp"

namespace pellix::compiler {

namespace {

// The namespace that EPUB gives its epub-prefixed attributes. The HTML parser
// puts no attribute in it, so a namespaced `type` can only come from a DOM
// built some other way.
constexpr std::string_view kOpsNamespace = "http://www.idpf.org/2007/ops";

void put(ir::Semantics::Map<std::string>& map, ir::NodeId node, std::string_view value) {
  map.insert_or_assign(node, std::string(value));
}

}  // namespace

std::optional<std::uint32_t> parse_unsigned_attribute(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Wider than the result, so a step cannot wrap before the check below: the largest value kept,
  // 4294967295, times 10 plus 9 still fits, and "4294967296" yields none.
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string_view> code_language_from_class(std::string_view class_list) {
  for (std::string_view token : split_white_space(class_list)) {
    std::string_view rest;
    if (token.starts_with("language-")) {
      rest = token.substr(9);
    } else if (token.starts_with("lang-")) {
      rest = token.substr(5);
    } else {
      continue;
    }
    // A bare prefix ends the search instead of moving on to the next token: "lang- language-cpp"
    // yields none.
    if (rest.empty()) return std::nullopt;
    return rest;
  }
  return std::nullopt;
}

void record_semantics(ir::Semantics& semantics, ir::NodeId node, std::string_view element_name,
                      std::span<const tree_sink::Attribute> attributes) {
  const bool is_cell = element_name == "td" || element_name == "th";
  for (const tree_sink::Attribute& attribute : attributes) {
    std::string_view name = attribute.name.local;
    std::string_view value = attribute.value;
    // Tested before the name, so an empty attribute also leaves an earlier entry of the same table
    // in place.
    if (value.empty()) continue;
    if (name == "id") {
      put(semantics.ids, node, value);
    } else if (name == "href") {
      put(semantics.hrefs, node, value);
    } else if (name == "src") {
      put(semantics.srcs, node, value);
    } else if (name == "alt") {
      put(semantics.alts, node, value);
    } else if (name == "title") {
      put(semantics.titles, node, value);
    } else if (name == "lang") {
      put(semantics.langs, node, value);
    } else if (name == "role") {
      put(semantics.roles, node, value);
    } else if (name == "datetime") {
      put(semantics.datetimes, node, value);
    } else if (name == "epub:type" ||
               (name == "type" && tree_sink::namespace_url(attribute.name.ns) == kOpsNamespace)) {
      put(semantics.epub_types, node, value);
    } else if (name == "start") {
      if (element_name != "ol") continue;
      auto start = parse_unsigned_attribute(value);
      // Only a start other than 1 is recorded: "+5" stores 5, while "1" and "-3" store nothing.
      if (start && *start != 1) semantics.list_starts.insert_or_assign(node, *start);
    } else if (name == "rowspan" || name == "colspan") {
      if (!is_cell) continue;
      auto span = parse_unsigned_attribute(value);
      // Spans of 0 and 1 are not recorded, so an entry is at least 2.
      if (span && *span >= 2) (name == "rowspan" ? semantics.row_spans : semantics.col_spans).insert_or_assign(node, *span);
    } else if (name == "class") {
      if (element_name != "code" && element_name != "pre") continue;
      if (auto language = code_language_from_class(value)) put(semantics.code_languages, node, *language);
    }
  }
}

}  // namespace pellix::compiler
