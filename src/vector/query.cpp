#include "vector/query.hpp"

#include "vector/hnsw/hnsw.hpp"
#include "vector/text.hpp"

namespace vector::repo {

core::Result<std::vector<VectorHitDto>> query_book(core::sql::Connection& conn,
                                                   const std::filesystem::path& vectors_dir,
                                                   const std::string& book_id,
                                                   const std::vector<float>& query, uint64_t k,
                                                   const std::optional<std::string>& chapter_key) {
  auto pairs = hnsw::query(vectors_dir, book_id, query, k);
  if (!pairs) return core::fail(pairs.error());

  auto map = conn.prepare("SELECT chunk_id FROM vector_id_map WHERE book_id = ?1 AND hnsw_id = ?2");
  if (!map) return core::fail(map.error());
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
    auto found = map->step();
    if (!found) return core::fail(found.error());
    if (!*found) return core::fail("Query returned no rows");
    const std::string chunk_id = map->get_text(0);

    chunk->reset();
    chunk->bind(1, chunk_id).bind(2, book_id);
    if (chapter_key) chunk->bind(3, *chapter_key);
    auto row = chunk->step();
    if (!row || !*row || chunk->column_type(4) != SQLITE_TEXT) continue;

    VectorHitDto hit;
    hit.book_id = book_id;
    hit.chapter_key = chunk->get_opt_text(0);
    hit.chapter_title = chunk->get_opt_text(1);
    hit.cfi = chunk->get_opt_text(2);
    hit.page = chunk->get_opt_int64(3);
    hit.snippet = snippet_of(chunk->get_text(4));
    hit.score = pair.score;
    hit.hnsw_id = pair.hnsw_id;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace vector::repo
