/*
 * Joins two hit lists by key and ranks the result. Each hit is filed under its hit_key in a list
 * of entries, lexical hits first, so that a chunk found by both searches shares one entry with two
 * scores. Both scores are brought to 0..1 with larger as better, then weighted and turned back
 * into a rank where smaller is better. Sorting and cutting to the limit come last, because a
 * chunk's place is known only after both scores are in.
 */
#include "search/hybrid_merge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "search/text.hpp"

namespace search::repo {

namespace {

// After an erase the search resumes at the same position, since the following text has moved
// there; adjacent markers are therefore all removed.
void erase_all(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// At least one of the two hits is set once merge_hits has filled an entry. The score of a missing
// side stays 0 and so adds nothing to the total.
struct Entry {
  std::optional<SearchHitDto> lexical;
  std::optional<SearchHitDto> vector;
  double lexical_score = 0.0;
  double vector_score = 0.0;
};

}  // namespace

std::string hit_key(std::string_view book_id, const std::optional<std::string>& cfi, std::string_view snippet) {
  if (cfi) {
    const auto trimmed = text::trim(*cfi);
    if (!trimmed.empty()) {
      std::string key(book_id);
      key += "|cfi|";
      key += trimmed;
      return key;
    }
  }
  // Marks, line breaks and runs of white space are evened out, so a highlighted and a plain copy
  // of one passage give the same key.
  std::string cleaned(snippet);
  erase_all(cleaned, "<mark>");
  erase_all(cleaned, "</mark>");
  std::replace(cleaned.begin(), cleaned.end(), '\n', ' ');
  std::string joined;
  for (auto piece : text::split_white_space(cleaned)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
  }
  std::string key(book_id);
  key += "|snip|";
  key += text::prefix_code_points(joined, kKeySnippetChars);
  return key;
}

double lexical_score(double rank, double best_rank) {
  if (!std::isfinite(rank)) return 0.0;
  // bm25 is never positive; the best hit has the most negative value.
  if (!std::isfinite(best_rank) || best_rank >= 0.0) return 1.0;
  // With a best rank of -8, a rank of -8 scores 1 and a rank of -2 scores 0.25.
  return std::clamp(rank / best_rank, 0.0, 1.0);
}

std::vector<SearchHitDto> merge_hits(const std::vector<SearchHitDto>& lexical,
                                     const std::vector<SearchHitDto>& vector_hits, int64_t limit) {
  double best_rank = std::numeric_limits<double>::infinity();
  for (const auto& h : lexical) {
    if (std::isfinite(h.rank)) best_rank = std::min(best_rank, h.rank);
  }

  std::unordered_map<std::string, size_t> index;
  std::vector<Entry> entries;
  entries.reserve(lexical.size() + vector_hits.size());
  auto entry_for = [&](const SearchHitDto& h) -> Entry& {
    // The map holds positions, not pointers. entries.size() is the position the new entry will
    // get, so it must be read before emplace_back.
    auto [it, inserted] = index.try_emplace(hit_key(h.book_id, h.cfi, h.snippet), entries.size());
    if (inserted) entries.emplace_back();
    return entries[it->second];
  };
  for (const auto& h : lexical) {
    Entry& e = entry_for(h);
    // A later hit of the same list with an equal key replaces the earlier one but keeps its
    // position.
    e.lexical = h;
    e.lexical_score = lexical_score(h.rank, best_rank);
  }
  for (const auto& h : vector_hits) {
    Entry& e = entry_for(h);
    e.vector = h;
    e.vector_score = std::isfinite(h.rank) ? std::clamp(1.0 - h.rank, 0.0, 1.0) : 0.0;
  }

  std::vector<SearchHitDto> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    SearchHitDto hit;
    // The lexical hit is the base, which keeps its highlighted snippet; the vector hit only fills
    // fields that are missing or blank.
    if (e.lexical) {
      hit = std::move(*e.lexical);
      if (e.vector) {
        if (!hit.cfi) hit.cfi = e.vector->cfi;
        if (!hit.chapter_key) hit.chapter_key = e.vector->chapter_key;
        if (!hit.chapter_title) hit.chapter_title = e.vector->chapter_title;
        if (text::trim(hit.snippet).empty()) hit.snippet = e.vector->snippet;
      }
    } else {
      hit = std::move(*e.vector);
    }
    // Vector score 0.8 and lexical score 0.5 give 1 - (0.52 + 0.175) = 0.305.
    hit.rank = 1.0 - (kVectorWeight * e.vector_score + kLexicalWeight * e.lexical_score);
    out.push_back(std::move(hit));
  }
  // Being stable, the sort leaves equal ranks in entry order, lexical hits before hits found by
  // vector alone.
  std::stable_sort(out.begin(), out.end(), [](const SearchHitDto& a, const SearchHitDto& b) { return a.rank < b.rank; });
  const auto keep = static_cast<size_t>(std::max<int64_t>(limit, 0));
  if (out.size() > keep) out.resize(keep);
  return out;
}

}  // namespace search::repo
