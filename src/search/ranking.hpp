#pragma once
// The rank of the hit queries: the full-text engine's bm25, computed the
// same way, with the number of chunks that hold each phrase of a MATCH
// expression kept for the process until the index changes. The engine's own
// bm25 counts them over every chunk of the library for every query, which
// grows with the library while the hits of one book do not.
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace search::repo {

// The rank function's name in SQL: "zinth_bm25(search_chunks_fts)", or
// "rank MATCH 'zinth_bm25()'" for the engine's ordering.
inline constexpr const char* kRankFunction = "zinth_bm25";

// Readies the rank function on the connection for queries of `match` (the
// MATCH text): registers it on the first call for the connection, and
// notes the index's current state so that counts kept from before a write
// are not used. Call before each hit query, on the query's thread.
core::Status prepare_ranking(core::sql::Connection& conn, const std::string& match);

// Drops every kept count (for tests and benchmarks that compare with the
// engine's own counting).
void forget_ranking_counts();

}  // namespace search::repo
