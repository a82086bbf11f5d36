/*
 * Answers a nearest-neighbour query for one book from two sources: the index files give point
 * numbers with scores, and the database turns each number into a chunk id and then into the
 * chunk's columns. query_book searches the index first and keeps its order. read_hit fills the
 * column values, and the loop adds the book id, score and point number.
 */
#include "vector/query.hpp"

#include "core/sql_column.hpp"
#include "vector/hnsw/hnsw.hpp"
#include "vector/text.hpp"

namespace vector::repo {

namespace {

// Column numbers follow both SELECTs below: 0 to 3 are read as optional, while 4 must be stored as
// text.
core::Result<VectorHitDto> read_hit(const core::sql::Statement& s) {
  if (s.column_type(4) != SQLITE_TEXT) return core::fail(core::sql_column::invalid_type_text(s, 4));
  VectorHitDto hit;
  hit.chapter_key = s.get_opt_text(0);
  hit.chapter_title = s.get_opt_text(1);
  hit.cfi = s.get_opt_text(2);
  hit.page = s.get_opt_int64(3);
  hit.snippet = snippet_of(s.get_text(4));
  return hit;
}

}  // namespace

core::Result<std::vector<VectorHitDto>> query_book(core::sql::Connection& conn,
                                                   const std::filesystem::path& vectors_dir,
                                                   const std::string& book_id,
                                                   const std::vector<float>& query, uint64_t k,
                                                   const std::optional<std::string>& chapter_key) {
  auto pairs = hnsw::query(vectors_dir, book_id, query, k);
  if (!pairs) return core::fail(pairs.error());

  auto map = conn.prepare("SELECT chunk_id FROM vector_id_map WHERE book_id = ?1 AND hnsw_id = ?2");
  if (!map) return core::fail(map.error());
  // Only the chapter form has ?3, so the loop binds it under the same condition. The filter acts
  // after the search: if 5 of 20 nearest points lie in the chapter, at most 5 hits come back.
  auto chunk = conn.prepare(
      chapter_key ? "SELECT chapter_key, chapter_title, cfi, page, text FROM vector_chunks "
                    "WHERE chunk_id = ?1 AND book_id = ?2 AND chapter_key = ?3 LIMIT 1"
                  : "SELECT chapter_key, chapter_title, cfi, page, text FROM vector_chunks "
                    "WHERE chunk_id = ?1 AND book_id = ?2 LIMIT 1");
  if (!chunk) return core::fail(chunk.error());

  std::vector<VectorHitDto> hits;
  hits.reserve(pairs->size());
  for (const auto& pair : *pairs) {
    map->reset();
    map->bind(1, book_id).bind(2, static_cast<int64_t>(pair.hnsw_id));
    auto chunk_id = core::sql::query_one<std::string>(
        *map, [](const core::sql::Statement& s) -> core::Result<std::string> { return s.get_text(0); });
    if (!chunk_id) return core::fail(chunk_id.error());
    // A point without a map row fails the whole query, unlike a missing chunk row, which is
    // skipped below.
    if (!*chunk_id) return core::fail(core::sql_column::kNoRows);

    chunk->reset();
    chunk->bind(1, **chunk_id).bind(2, book_id);
    if (chapter_key) chunk->bind(3, *chapter_key);
    auto hit = core::sql::query_one<VectorHitDto>(*chunk, read_hit);
    // A chunk that is gone, of another chapter or without text gives no hit.
    if (!hit || !*hit) continue;
    (*hit)->book_id = book_id;
    (*hit)->score = pair.score;
    (*hit)->hnsw_id = pair.hnsw_id;
    hits.push_back(std::move(**hit));
  }
  return hits;
}

}  // namespace vector::repo
