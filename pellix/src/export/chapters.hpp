#pragma once
// The chapter side of the normalised export: every spine chapter loaded, the
// chapters' styles merged into one book-wide pool, each chapter written as
// XHTML against one shared stylesheet.
#include <string>
#include <unordered_map>
#include <vector>

#include "book.hpp"
#include "ir/style_pool.hpp"

namespace pellix::export_::epub {

struct StyleMerge {
  ir::StylePool pool;
  std::vector<std::unordered_map<ir::StyleId, ir::StyleId>> remaps;  // per written chapter
};

struct ChapterOut {
  std::string name;  // source path, or "unknown.xhtml"
  std::shared_ptr<const ir::Chapter> chapter;
};

struct NormalizedChapters {
  std::vector<std::string> chapters;  // XHTML per distinct spine document, written as "chapter_{k}.xhtml"
  std::string stylesheet;
  std::vector<std::string> resources;  // archive paths the chapters refer to, in first-reference order
  // Normalised source path of each chapter -> its new file name, for links.
  std::unordered_map<std::string, std::string> chapter_files;
};

void remap_styles(StyleMerge& merge, std::size_t position, const ir::Chapter& chapter);

// The title of a chapter: the text of its first heading with text, trimmed;
// `name` when it has none or the heading is only white space.
std::string chapter_title(const ir::Chapter& chapter, std::string_view name);

Result<NormalizedChapters> write_chapters(Book& book);

}  // namespace pellix::export_::epub
