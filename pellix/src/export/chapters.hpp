#pragma once
// The chapter side of the normalised export: every spine chapter loaded, the
// chapters' styles merged into one book-wide pool, each chapter written as
// XHTML against one shared stylesheet.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "book_chapters.hpp"
#include "ir/style_pool.hpp"
#include "pellix/book.hpp"

namespace pellix::export_::epub {

struct StyleMerge {
  ir::StylePool pool;
  std::vector<std::unordered_map<ir::StyleId, ir::StyleId>> remaps;  // per written chapter
};

struct ChapterOut {
  std::string name;  // source path, or "unknown.xhtml"
  std::shared_ptr<const ir::Chapter> chapter;
};

// The chapters of a normalised export, loaded and their styles merged into
// the shared stylesheet. Each is then written on its own (`write_chapter`),
// so that no more than one chapter's XHTML is held at a time.
struct NormalizedChapters {
  std::vector<ChapterOut> loaded;  // per distinct spine document, written as "chapter_{k}.xhtml"
  StyleMerge merge;
  std::unordered_map<ir::StyleId, std::string> class_names;  // per style of `merge.pool`
  std::string stylesheet;
  std::vector<std::string> resources;  // archive paths the written chapters refer to, in first-reference order
  std::unordered_set<std::string> seen_resources;
  // Normalised source path of each chapter -> its new file name, for links.
  std::unordered_map<std::string, std::string> chapter_files;
};

void remap_styles(StyleMerge& merge, std::size_t position, const ir::Chapter& chapter);

// The title of a chapter: the text of its first heading with text, trimmed;
// `name` when it has none or the heading is only white space.
std::string chapter_title(const ir::Chapter& chapter, std::string_view name);

Result<NormalizedChapters> load_chapters(Book& book);

// The XHTML of loaded chapter `k`; the resources it refers to join
// `chapters.resources`. Call in order, each chapter once.
std::string write_chapter(NormalizedChapters& chapters, std::size_t k);

}  // namespace pellix::export_::epub
