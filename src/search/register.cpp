/*
 * Connects the search command names to their implementations in the command table. Each handler
 * first decodes the payload into the command's argument record, answers a decoding failure with
 * that error, and otherwise passes the context's state and the record to the body. The two query
 * commands go through a variant that also stops blank queries.
 */
#include "commands/modules.hpp"
#include "commands/table.hpp"
#include "search/commands.hpp"
#include "search/text.hpp"

namespace commands {

namespace {

// Reads the `args` record and runs the body with it.
template <class Args, class Body>
Handler record_command(std::string_view name, Body body) {
  // The handler outlives this call, so it copies `body`, but `name` is only a view: its characters
  // must live as long as the handler, as string literals do.
  return [name, body](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<Args>(p, name);
    if (!args) return core::fail(std::move(args).error());
    return body(ctx.state, *args);
  };
}

// A blank query is answered with an empty list before any body work.
template <class Args, class Body>
Handler query_command(std::string_view name, Body body) {
  return [name, body](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<Args>(p, name);
    if (!args) return core::fail(std::move(args).error());
    // Tested after decoding, so a malformed record is still an error even when its query is blank.
    if (search::text::trim(args->query).empty()) return std::string("[]");
    return body(ctx.state, *args);
  };
}

}  // namespace

// Each name appears twice, as the table key and as the name passed to the argument decoding, and
// the two should stay the same.
void register_search_commands(Table& t) {
  t.set("search_get_index_state", Runs::Pool,
        record_command<search::SearchGetIndexStateArgs>("search_get_index_state",
                                                        search::commands::search_get_index_state));
  t.set("search_replace_book_index", Runs::Pool,
        record_command<search::SearchReplaceBookIndexArgs>("search_replace_book_index",
                                                           search::commands::search_replace_book_index));
  t.set("search_stage_begin", Runs::Pool,
        record_command<search::SearchStageBeginArgs>("search_stage_begin", search::commands::search_stage_begin));
  t.set("search_stage_append", Runs::Pool,
        record_command<search::SearchStageAppendArgs>("search_stage_append", search::commands::search_stage_append));
  t.set("search_stage_commit", Runs::Pool,
        record_command<search::SearchStageCommitArgs>("search_stage_commit", search::commands::search_stage_commit));
  t.set("search_query_book", Runs::Pool,
        query_command<search::SearchQueryBookArgs>("search_query_book", search::commands::search_query_book));
  t.set("search_query_global", Runs::Pool,
        query_command<search::SearchQueryGlobalArgs>("search_query_global", search::commands::search_query_global));
}

}  // namespace commands
