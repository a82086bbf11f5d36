/*
 * Parses author stylesheets and remembers the outcome for each path.
 */
#include "compiler/stylesheet_cache.hpp"

#include "util/text_decode.hpp"

namespace pellix::compiler {

css::Stylesheet author_sheet(std::string_view text) {
  css::Stylesheet sheet = css::Stylesheet::parse(text);
  sheet.origin = css::Origin::Author;
  return sheet;
}

const css::Stylesheet* StylesheetCache::get(Importer& importer, const std::filesystem::path& path) {
  // The entry exists before loading, so a failure leaves an empty optional that later calls answer
  // with null. Rehashing does not move map elements, so returned pointers survive later
  // insertions.
  auto [it, fresh] = sheets_.try_emplace(path.native());
  if (fresh) {
    if (auto bytes = importer.load_asset(path))
      it->second = author_sheet(
          util::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace pellix::compiler
