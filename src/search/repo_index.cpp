/*
 * Writes and reads a book's share of the full-text index: its chunk rows and the one state row
 * that describes them. A replacement prepares all texts first, then deletes the old rows, inserts
 * the new ones and updates the state row inside one transaction. While inserting it tracks the run
 * of rowids, which the state row records so that book queries can be confined to it.
 */
#include "search/repo_index.hpp"

#include "core/sql_column.hpp"
#include "search/rowid_range.hpp"
#include "search/segmenter.hpp"

namespace search::repo {

// A text T with the words A and B is stored as T, a line feed, then "A B". The original comes
// first and unchanged, and the added words give the index separate terms to match.
core::Result<std::string> stored_chunk_text(const std::string& text) {
  auto words = segment_han(text);
  if (!words) return core::fail(std::move(words).error());
  if (!*words) return text;
  std::string joined;
  for (const auto& w : **words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += w;
  }
  // An empty word list adds nothing, so the text is stored without a trailing line feed.
  if (joined.empty()) return text;
  std::string out;
  out.reserve(text.size() + 1 + joined.size());
  out += text;
  out.push_back('\n');
  out += joined;
  return out;
}

core::Result<SearchIndexStateDto> replace_book_index(core::sql::Connection& conn, const std::string& book_id,
                                                     const std::string& format, int32_t index_version,
                                                     const std::vector<SearchChunkInput>& chunks, int64_t now) {
  // Parallel to `chunks`: stored[i] is the text for chunks[i]. A segmentation failure returns
  // here, before anything in the database has changed.
  std::vector<std::string> stored;
  stored.reserve(chunks.size());
  for (const auto& c : chunks) {
    auto s = stored_chunk_text(c.text);
    if (!s) return core::fail(std::move(s).error());
    stored.push_back(std::move(*s));
  }

  // Immediate: the range is read before the first write, and a deferred
  // reader could not take the write lock after another writer committed.
  auto tx = core::sql::Transaction::begin(conn, core::sql::Transaction::Mode::Immediate);
  if (!tx) return core::fail(std::move(tx).error());
  // Has to come before the inserts, since the new rows carry the same book id. Any early return
  // from here on skips the commit.
  if (auto r = delete_book_chunks(conn, book_id); !r) return core::fail(r.error());
  std::optional<RowidRange> range = RowidRange{};
  {
    auto ins = conn.prepare(
        "INSERT INTO search_chunks_fts (book_id, format, chapter_key, chapter_title, cfi, page, text) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!ins) return core::fail(std::move(ins).error());
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto& c = chunks[i];
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      ins->reset();
      ins->bind(1, book_id).bind(2, format).bind(3, c.chapter_key).bind(4, c.chapter_title).bind(5, c.cfi);
      ins->bind(6, c.page).bind(7, stored[i]);
      if (auto r = ins->run(); !r) return core::fail(r.error());
      const int64_t rowid = conn.last_insert_rowid();
      // Three chunks at rowids 41, 42 and 43 give 43 - 41 + 1 = 3, so the range is kept; at 41, 42
      // and 44 the result is 4 and the range is dropped.
      if (i == 0) range->first = rowid;
      range->last = rowid;
    }
  }
  // Consecutive as long as nothing else writes the table in between, which
  // the write lock rules out; recorded only when that holds.
  if (range->last - range->first + 1 != static_cast<int64_t>(chunks.size())) range.reset();
  {
    // The conflict clause keeps one row per book and overwrites every other column, so a range
    // left from the previous index can't survive beside new chunks.
    auto up = conn.prepare(
        "INSERT INTO search_index_state (book_id, format, indexed_at, index_version, chunks, updated_at, "
        "chunk_rowid_first, chunk_rowid_last) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(book_id) DO UPDATE SET format = excluded.format, indexed_at = excluded.indexed_at, "
        "index_version = excluded.index_version, chunks = excluded.chunks, updated_at = excluded.updated_at, "
        "chunk_rowid_first = excluded.chunk_rowid_first, chunk_rowid_last = excluded.chunk_rowid_last");
    if (!up) return core::fail(std::move(up).error());
    up->bind(1, book_id).bind(2, format).bind(3, now).bind(4, index_version);
    up->bind(5, static_cast<int64_t>(chunks.size())).bind(6, now);
    // Nulls mean that no range is known, and the book's queries then filter by book id instead.
    if (range) up->bind(7, range->first).bind(8, range->last);
    else up->bind(7, nullptr).bind(8, nullptr);
    if (auto r = up->run(); !r) return core::fail(r.error());
  }
  if (auto r = tx->commit(); !r) return core::fail(r.error());

  // Built from the values just written, not read back; both timestamps are the caller's `now`.
  SearchIndexStateDto dto;
  dto.book_id = book_id;
  dto.format = format;
  dto.indexed_at = now;
  dto.index_version = index_version;
  dto.chunks = static_cast<int64_t>(chunks.size());
  dto.updated_at = now;
  return dto;
}

// A failure is reported through the Result, while the optional inside it leaves room for a book
// that has no state row.
core::Result<std::optional<SearchIndexStateDto>> get_index_state(core::sql::Connection& conn,
                                                                 const std::string& book_id) {
  auto st = conn.prepare(
      "SELECT book_id, format, indexed_at, index_version, chunks, updated_at FROM search_index_state "
      "WHERE book_id = ?1");
  if (!st) return core::fail(std::move(st).error());
  st->bind(1, book_id);
  return core::sql::query_one<SearchIndexStateDto>(
      *st, [](const core::sql::Statement& row) -> core::Result<SearchIndexStateDto> {
        // Column numbers start at 0 and follow the SELECT list above, so the two must be changed
        // together.
        const core::sql_column::Reader c(row);
        SearchIndexStateDto dto;
        if (auto r = c.text(0, dto.book_id); !r) return core::fail(r.error());
        if (auto r = c.text(1, dto.format); !r) return core::fail(r.error());
        if (auto r = c.i64(2, dto.indexed_at); !r) return core::fail(r.error());
        if (auto r = c.i32(3, dto.index_version); !r) return core::fail(r.error());
        if (auto r = c.i64(4, dto.chunks); !r) return core::fail(r.error());
        if (auto r = c.i64(5, dto.updated_at); !r) return core::fail(r.error());
        return dto;
      });
}

}  // namespace search::repo
