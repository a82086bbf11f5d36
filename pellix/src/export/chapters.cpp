#include "export/chapters.hpp"

#include <unordered_set>

#include "book_chapters.hpp"
#include "export/css_gen.hpp"
#include "export/html_synth.hpp"
#include "export/paths.hpp"

namespace pellix::export_::epub {

namespace {

// Unicode White_Space, for trimming titles.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static const char* const multi[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* m : multi)
    if (s.substr(i).starts_with(m)) return std::char_traits<char>::length(m);
  if (s.substr(i).starts_with("\xE2\x80") && i + 2 < s.size()) {
    auto t = static_cast<unsigned char>(s[i + 2]);
    if (t >= 0x80 && t <= 0x8A) return 3;  // U+2000..U+200A
  }
  return 0;
}

std::string trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto n = space_at(s, start);
    if (!n) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back over one character and test it.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    if (space_at(s, k) != end - k) break;
    end = k;
  }
  return std::string(s.substr(start, end - start));
}

}  // namespace

void remap_styles(StyleMerge& merge, std::size_t position, const ir::Chapter& chapter) {
  while (merge.remaps.size() < position + 1) merge.remaps.emplace_back();
  auto& map = merge.remaps[position];
  const auto& styles = chapter.styles.styles();
  for (std::size_t i = 0; i < styles.size(); ++i)
    map[static_cast<ir::StyleId>(i)] = merge.pool.intern(styles[i]);
}

std::string chapter_title(const ir::Chapter& c, std::string_view name) {
  std::vector<ir::NodeId> stack{0};
  std::vector<ir::NodeId> kids;
  std::size_t budget = c.nodes.size() + 1;
  while (!stack.empty() && budget-- > 0) {
    ir::NodeId id = stack.back();
    stack.pop_back();
    if (id >= c.nodes.size()) continue;
    kids.clear();
    for (auto k = c.nodes[id].first_child; k && *k < c.nodes.size() && kids.size() < c.nodes.size();
         k = c.nodes[*k].next_sibling)
      kids.push_back(*k);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
    if (c.nodes[id].role == ir::Role::Heading) {
      std::string text;
      c.append_text(id, text);
      if (!text.empty()) {
        std::string t = trim_unicode(text);
        // A title must not be empty: a heading of white space gives the name.
        return t.empty() ? std::string(name) : t;
      }
    }
  }
  return std::string(name);
}

Result<NormalizedChapters> load_chapters(Book& book) {
  std::vector<SpineItem> spine(book.spine().begin(), book.spine().end());
  NormalizedChapters result;
  // A document the spine lists again (the same chapter, or the same source
  // path) is written once, at its first place: a package may list an item
  // in its spine only once.
  std::unordered_set<ChapterId> seen_ids;
  for (const auto& item : spine) {
    if (!seen_ids.insert(item.id).second) continue;
    auto source = book.source_id(item.id);
    if (source && result.chapter_files.count(normalize_path(*source))) continue;
    std::string name = source ? std::string(*source) : "unknown.xhtml";
    auto chapter = load_chapter(book, item.id);
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    const std::size_t k = result.loaded.size();
    remap_styles(result.merge, k, **chapter);
    if (source) result.chapter_files.try_emplace(normalize_path(*source), "chapter_" + std::to_string(k) + ".xhtml");
    result.loaded.push_back({std::move(name), std::move(*chapter)});
  }

  std::vector<ir::StyleId> used;
  for (const auto& m : result.merge.remaps)
    for (const auto& [local, global] : m) used.push_back(global);
  auto classes = css_gen::generate(result.merge.pool.styles(), used);
  result.stylesheet = std::move(classes.css);
  result.class_names = std::move(classes.class_names);
  return result;
}

std::string write_chapter(NormalizedChapters& chapters, std::size_t p) {
  const auto& ch = *chapters.loaded[p].chapter;
  html_synth::ClassNames names;
  const auto& remap = chapters.merge.remaps[p];
  for (std::size_t l = 0; l < ch.styles.size(); ++l) {
    auto it = remap.find(static_cast<ir::StyleId>(l));
    ir::StyleId global = it == remap.end() ? 0 : it->second;
    auto cls = chapters.class_names.find(global);
    if (cls != chapters.class_names.end()) names.emplace(static_cast<ir::StyleId>(l), cls->second);
  }
  std::string title = chapter_title(ch, chapters.loaded[p].name);
  // Compiled chapters name images and link targets by their paths from the
  // root of the book (the compile resolves them against the chapter's own
  // path), so references are read from the root here.
  html_synth::Links links{std::string_view(), &chapters.chapter_files};
  std::optional<std::string_view> href;
  if (!chapters.stylesheet.empty()) href = "style.css";
  auto doc = html_synth::write_document(ch, names, title, href, &links);
  for (auto& s : doc.sources)
    if (chapters.seen_resources.insert(s).second) chapters.resources.push_back(std::move(s));
  return std::move(doc.xhtml);
}

}  // namespace pellix::export_::epub
