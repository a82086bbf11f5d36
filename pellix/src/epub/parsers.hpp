#pragma once
// Readers of an EPUB's XML documents: the container, the package document,
// the NCX and the navigation document's landmarks. Each reads its text once
// as a stream of events and builds no tree; hrefs come back as written.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pellix/error.hpp"
#include "pellix/metadata.hpp"

namespace pellix::epub::parser {

struct OpfPackage {
  Metadata metadata;
  std::vector<std::string> spine;  // itemref idrefs, document order
  std::optional<std::string> ncx_href;
  std::optional<std::string> nav_href;
  std::map<std::string, std::pair<std::string, std::string>> manifest;  // id -> (href, media type)
};

// The full-path of the first rootfile that has one.
Result<std::string> parse_container(std::string_view bytes);
Result<OpfPackage> parse_opf(std::string_view text);
Result<std::vector<TocEntry>> parse_ncx(std::string_view text);
Result<std::vector<Landmark>> parse_nav_landmarks(std::string_view text);

}  // namespace pellix::epub::parser
