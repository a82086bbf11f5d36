/*
 * Keeps a book's database rows and its index files in step. replace_book_index validates its
 * input, builds the new files aside, swaps the chunk, id map and state rows in one transaction,
 * and installs the files after the commit. When it fails, callers store the reason with
 * error_record and mark_failed, and get_index_state later reads that row back through
 * read_index_state.
 */
#include "vector/repo.hpp"

#include <limits>
#include <system_error>

#include "core/ids.hpp"
#include "core/json_text.hpp"
#include "vector/hnsw/hnsw.hpp"
#include "vector/text.hpp"

namespace vector::repo {

std::string error_record(const std::string& text) {
  core::json::Writer w;
  w.begin_object().key("message").str(text).end_object();
  return w.take();
}

core::Result<VectorIndexStateDto> replace_book_index(core::sql::Connection& conn,
                                                     const std::filesystem::path& vectors_dir,
                                                     const VectorReplaceBookIndexArgs& args, int64_t now_ms) {
  // The spans only view the floats inside args.chunks, so args must stay alive and unchanged
  // during the call below. An empty chunk list yields an empty span list, which the other overload
  // refuses.
  std::vector<std::span<const float>> vectors(args.chunks.size());
  for (size_t i = 0; i < args.chunks.size(); ++i) vectors[i] = args.chunks[i].vector;
  return replace_book_index(conn, vectors_dir, args, vectors, now_ms);
}

core::Result<VectorIndexStateDto> replace_book_index(core::sql::Connection& conn,
                                                     const std::filesystem::path& vectors_dir,
                                                     const VectorReplaceBookIndexArgs& args,
                                                     std::span<const std::span<const float>> vectors,
                                                     int64_t now_ms) {
  // The checks run before a directory, file or row is touched. dim is known to be at least 1
  // before the cast to size_t below, so a negative value cannot wrap into a huge length.
  if (args.dim < 1) return core::fail("invalid_dim");
  if (args.chunks.empty()) return core::fail("empty_chunks");
  if (vectors.size() != args.chunks.size()) return core::fail("vector count differs from chunk count");
  // One wrong vector rejects the whole book: with dim 3, a single vector of 2 floats is enough.
  for (const auto& v : vectors) {
    if (v.size() != static_cast<size_t>(args.dim)) return core::fail("dim_mismatch");
  }
  // The book id becomes part of the index file names, so it is checked before the folder is made
  // and the build starts.
  if (!core::is_safe_file_id(args.book_id)) return core::fail("invalid_book_id");
  {
    std::error_code ec;
    std::filesystem::create_directories(vectors_dir, ec);
    if (ec) return core::fail(ec.message());
  }

  // The build copies each vector into the index as it inserts it.
  auto pending = hnsw::build_pending(vectors_dir, args.book_id, static_cast<uint32_t>(args.dim), vectors);
  if (!pending) return core::fail(pending.error());
  const hnsw::BuiltIndex built = pending->built();

  {
    // The steps from the deletes to the books update belong to this transaction. The commit comes
    // last, so an early return on an error leaves them uncommitted.
    auto tx = core::sql::Transaction::begin(conn);
    if (!tx) return core::fail(tx.error());
    // The old rows go first because the map numbers restart at 0. Going from 5 chunks to 3 without
    // this would leave old entries for numbers 3 and 4.
    for (const char* sql : {"DELETE FROM vector_id_map WHERE book_id = ?1",
                            "DELETE FROM vector_chunks WHERE book_id = ?1",
                            "DELETE FROM vector_index_state WHERE book_id = ?1"}) {
      auto del = conn.prepare(sql);
      if (!del) return core::fail(del.error());
      del->bind(1, args.book_id);
      if (auto r = del->run(); !r) return core::fail(r.error());
    }

    auto ins_chunk = conn.prepare(
        "INSERT INTO vector_chunks (chunk_id, book_id, chapter_key, chapter_title, cfi, page, text, text_hash, "
        "char_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!ins_chunk) return core::fail(ins_chunk.error());
    std::vector<std::string> chunk_ids;
    chunk_ids.reserve(args.chunks.size());
    for (const auto& c : args.chunks) {
      // Each replacement gives its chunks new ids, even when their text is unchanged. They are
      // collected in chunk order because the map loop pairs them with point numbers by position.
      std::string id = core::new_uuid_v4();
      // A SQLite statement that has run must be reset before new values are bound.
      ins_chunk->reset();
      ins_chunk->bind(1, id)
          .bind(2, args.book_id)
          .bind(3, c.chapter_key)
          .bind(4, c.chapter_title)
          .bind(5, c.cfi)
          .bind(6, c.page)
          .bind(7, c.text)
          .bind(8, c.text_hash)
          .bind(9, char_count(c.text))
          .bind(10, now_ms)
          .bind(11, now_ms);
      if (auto r = ins_chunk->run(); !r) return core::fail(r.error());
      chunk_ids.push_back(std::move(id));
    }

    auto ins_map = conn.prepare("INSERT INTO vector_id_map (book_id, hnsw_id, chunk_id) VALUES (?1, ?2, ?3)");
    if (!ins_map) return core::fail(ins_map.error());
    // Point number i stands for chunk i, the order in which the vectors went into the build. A
    // search that returns point 2 thus leads to the third chunk's id.
    for (size_t i = 0; i < chunk_ids.size(); ++i) {
      ins_map->reset();
      ins_map->bind(1, args.book_id).bind(2, static_cast<int64_t>(i)).bind(3, chunk_ids[i]);
      if (auto r = ins_map->run(); !r) return core::fail(r.error());
    }

    // The error column is written as NULL, so an earlier failure does not linger after a good
    // build.
    auto state = conn.prepare(
        "INSERT INTO vector_index_state (book_id, embedding_model_id, dim, chunk_count, built_at, status, "
        "disk_bytes, last_error_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8) "
        "ON CONFLICT(book_id) DO UPDATE SET embedding_model_id = excluded.embedding_model_id, "
        "dim = excluded.dim, chunk_count = excluded.chunk_count, built_at = excluded.built_at, "
        "status = excluded.status, disk_bytes = excluded.disk_bytes, "
        "last_error_json = excluded.last_error_json, updated_at = excluded.updated_at");
    if (!state) return core::fail(state.error());
    state->bind(1, args.book_id)
        .bind(2, args.embedding_model_id)
        .bind(3, static_cast<int64_t>(built.dim))
        .bind(4, static_cast<int64_t>(args.chunks.size()))
        .bind(5, now_ms)
        .bind(6, "ready")
        .bind(7, static_cast<int64_t>(built.disk_bytes))
        .bind(8, now_ms);
    if (auto r = state->run(); !r) return core::fail(r.error());

    // The books row carries its own copy of the status; updating it in the same transaction keeps
    // it in agreement with the state row.
    auto book = conn.prepare(
        "UPDATE books SET vector_index_status = 'ready', vector_index_progress = 100, "
        "vector_index_updated_at = ?2 WHERE id = ?1");
    if (!book) return core::fail(book.error());
    book->bind(1, args.book_id).bind(2, now_ms);
    if (auto r = book->run(); !r) return core::fail(r.error());
    if (auto r = tx->commit(); !r) return core::fail(r.error());
  }

  // The rows now describe the new build: put its files in place.
  if (auto r = pending->install(); !r) return core::fail(r.error());

  VectorIndexStateDto dto;
  dto.book_id = args.book_id;
  dto.embedding_model_id = args.embedding_model_id;
  dto.dim = static_cast<int32_t>(built.dim);
  dto.chunk_count = static_cast<int64_t>(args.chunks.size());
  dto.built_at = now_ms;
  dto.status = "ready";
  dto.disk_bytes = static_cast<int64_t>(built.disk_bytes);
  dto.updated_at = now_ms;
  return dto;
}

core::Status mark_failed(core::sql::Connection& conn, const std::string& book_id,
                         const std::string& embedding_model_id, int32_t dim, const std::string& last_error_json,
                         int64_t now_ms) {
  // A book without a state row gets one with count and size 0 and built_at set to now_ms. An
  // existing row keeps its chunk_count, built_at and disk_bytes, so a failed rebuild does not wipe
  // the figures it already had.
  auto state = conn.prepare(
      "INSERT INTO vector_index_state (book_id, embedding_model_id, dim, chunk_count, built_at, status, "
      "disk_bytes, last_error_json, updated_at) VALUES (?1, ?2, ?3, 0, ?4, 'failed', 0, ?5, ?6) "
      "ON CONFLICT(book_id) DO UPDATE SET embedding_model_id = excluded.embedding_model_id, "
      "dim = excluded.dim, status = 'failed', last_error_json = excluded.last_error_json, "
      "updated_at = excluded.updated_at");
  if (!state) return core::fail(state.error());
  state->bind(1, book_id).bind(2, embedding_model_id).bind(3, dim).bind(4, now_ms).bind(5, last_error_json).bind(6, now_ms);
  if (auto r = state->run(); !r) return core::fail(r.error());
  // COALESCE turns a null progress into 0 and keeps a number, so 40 stays 40.
  auto book = conn.prepare(
      "UPDATE books SET vector_index_status = 'failed', "
      "vector_index_progress = COALESCE(vector_index_progress, 0), vector_index_updated_at = ?2 WHERE id = ?1");
  if (!book) return core::fail(book.error());
  book->bind(1, book_id).bind(2, now_ms);
  return book->run();
}

namespace {

// Column numbers follow the SELECT in get_index_state. SQLite can hold a value of another type
// than the column declares and converts it silently on reading, so the types are checked first.
// This also refuses NULL in columns 0 to 7; only column 8 may be null.
core::Result<VectorIndexStateDto> read_index_state(const core::sql::Statement& st) {
  auto bad_type = [](int col) { return core::fail("Invalid column type at index: " + std::to_string(col)); };
  for (int col : {0, 1, 5}) {
    if (st.column_type(col) != SQLITE_TEXT) return bad_type(col);
  }
  for (int col : {2, 3, 4, 6, 7}) {
    if (st.column_type(col) != SQLITE_INTEGER) return bad_type(col);
  }
  if (!st.is_null(8) && st.column_type(8) != SQLITE_TEXT) return bad_type(8);
  // dim is read as 64 bits and checked before it is narrowed: 2147483648 gives an error instead of
  // turning negative.
  const int64_t dim = st.get_int64(2);
  if (dim < std::numeric_limits<int32_t>::min() || dim > std::numeric_limits<int32_t>::max())
    return core::fail("Integer " + std::to_string(dim) + " out of range at index 2");

  VectorIndexStateDto d;
  d.book_id = st.get_text(0);
  d.embedding_model_id = st.get_text(1);
  d.dim = static_cast<int32_t>(dim);
  d.chunk_count = st.get_int64(3);
  d.built_at = st.get_int64(4);
  d.status = st.get_text(5);
  d.disk_bytes = st.get_int64(6);
  d.updated_at = st.get_int64(7);
  d.last_error_json = st.get_opt_text(8);
  return d;
}

}  // namespace

core::Result<std::optional<VectorIndexStateDto>> get_index_state(core::sql::Connection& conn,
                                                                 const std::string& book_id) {
  auto st = conn.prepare(
      "SELECT book_id, embedding_model_id, dim, chunk_count, built_at, status, disk_bytes, updated_at, "
      "last_error_json FROM vector_index_state WHERE book_id = ?1 LIMIT 1");
  if (!st) return core::fail(st.error());
  st->bind(1, book_id);
  // No row gives an empty optional inside a successful result, which callers can tell apart from a
  // failed read.
  return core::sql::query_one<VectorIndexStateDto>(*st, read_index_state);
}

}  // namespace vector::repo
