#pragma once
// The staged replacement of a book's full-text index, for books whose chunks
// are too many to send in one call: each upload appends its chunks, part by
// part, to a file of its own in the library's "search_stage" folder, and its
// commit reads them back and replaces the book's index with all of them in
// one transaction. The file is gone after the commit, whatever its outcome;
// an upload that never commits (a page that went away, an ended program)
// leaves its file until a later upload sweeps it away.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "search/models.hpp"

namespace search::stage {

// The chunk texts one append may carry, and the most one upload may hold.
inline constexpr size_t kMaxPartTextBytes = size_t{4} << 20;
inline constexpr uintmax_t kMaxStageBytes = uintmax_t{256} << 20;
// An upload with no write for this long is abandoned.
inline constexpr std::chrono::hours kAbandonedAfter{1};

// The folder of the staged uploads.
std::filesystem::path stage_dir(const core::AppState& state);

// Starts an upload for the book and answers its id; sweeps abandoned uploads.
// "invalid_book_id" unless the id is one plain file-name component.
core::Result<std::string> begin(const core::AppState& state, const SearchStageBeginArgs& args);
// Adds the chunks, in order, after those already staged: all of them or, on
// failure, none. "search_stage_missing" for an upload that was never begun or
// has ended; "search_stage_part_too_large" / "search_stage_too_large" past
// the limits above.
core::Status append(const core::AppState& state, const SearchStageAppendArgs& args);
// Replaces the book's index with the staged chunks, in staging order, and
// answers the new state, as `search_replace_book_index` does.
core::Result<SearchIndexStateDto> commit(const core::AppState& state, const SearchStageCommitArgs& args);

}  // namespace search::stage
