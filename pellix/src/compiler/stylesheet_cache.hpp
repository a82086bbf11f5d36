#pragma once
// The stylesheets a book's chapters link, each read and parsed once per
// book: the chapters of a book mostly share theirs.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "compiler/css/stylesheet.hpp"
#include "import/importer.hpp"

namespace pellix::compiler {

class StylesheetCache {
 public:
  // The author sheet at `path`, read through `importer` on first use; none
  // when it cannot be read (asked again, it is not read again).
  const css::Stylesheet* get(Importer& importer, const std::filesystem::path& path);

 private:
  std::unordered_map<std::string, std::optional<css::Stylesheet>> sheets_;
};

// An author sheet parsed from text.
css::Stylesheet author_sheet(std::string_view text);

}  // namespace pellix::compiler
