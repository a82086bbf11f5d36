#pragma once
// The merge of lexical and vector-derived hits into one ranking keyed by
// chunk. Pure functions over hit lists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/models.hpp"

namespace search::repo {

inline constexpr double kVectorWeight = 0.65;
inline constexpr double kLexicalWeight = 0.35;
inline constexpr size_t kKeySnippetChars = 72;

// The merge key of a hit: "{book}|cfi|{cfi}" when it has a non-blank CFI,
// else "{book}|snip|{first 72 characters of the cleaned snippet}".
std::string hit_key(std::string_view book_id, const std::optional<std::string>& cfi, std::string_view snippet);

// The lexical score (0..1, larger is better) of a bm25 rank, relative to the
// best finite rank of the list (`best_rank`, the most negative one). A rank
// that is not finite scores 0.
double lexical_score(double rank, double best_rank);

// Merges the lexical hits (in full-text order) and the vector-derived hits
// (rank = 1 - vector score) into at most `limit` hits ranked by
// 1 - (0.65 x vector score + 0.35 x lexical score), best first.
std::vector<SearchHitDto> merge_hits(const std::vector<SearchHitDto>& lexical,
                                     const std::vector<SearchHitDto>& vector_hits, int64_t limit);

}  // namespace search::repo
