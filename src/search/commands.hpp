#pragma once
// Bodies of the search commands. Each opens its own connection after
// the database initialisation and answers the reply's JSON text or one
// error text.
#include <string>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "search/models.hpp"

namespace search::commands {

core::Result<std::string> search_replace_book_index(const core::AppState& state, const SearchReplaceBookIndexArgs& args);
// The staged replacement (see stage.hpp): begin answers the upload id as a
// JSON string, append answers null, commit the new index state.
core::Result<std::string> search_stage_begin(const core::AppState& state, const SearchStageBeginArgs& args);
core::Result<std::string> search_stage_append(const core::AppState& state, const SearchStageAppendArgs& args);
core::Result<std::string> search_stage_commit(const core::AppState& state, const SearchStageCommitArgs& args);
core::Result<std::string> search_get_index_state(const core::AppState& state, const SearchGetIndexStateArgs& args);
// The query bodies; a blank query is answered by the command before these run.
core::Result<std::string> search_query_book(const core::AppState& state, const SearchQueryBookArgs& args);
core::Result<std::string> search_query_global(const core::AppState& state, const SearchQueryGlobalArgs& args);

}  // namespace search::commands
