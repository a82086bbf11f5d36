/*
 * Answers a search that carries a query vector by running the lexical search first and then asking
 * the vector indexes of suitable books. A book search looks at that one book, while a global
 * search takes its candidate books from the best lexical hits or, without such hits, from the
 * recently updated indexes. Vector hits are converted to search hits with the book's title, author
 * and format, then merged with the lexical list. Database errors fail the query, but an unusable
 * index or a failed vector search just leaves the lexical result. The vector search is passed in
 * as a function, so callers can replace it.
 */
#include "search/hybrid_query.hpp"

#include <algorithm>
#include <map>

#include "core/sql_column.hpp"
#include "core/text.hpp"
#include "search/hybrid_merge.hpp"
#include "search/repo_query.hpp"
#include "vector/query.hpp"

namespace search::repo {

namespace col = core::sql_column;
using core::sql::Statement;

namespace {

// Upper bounds for the lexical hits fetched ahead of a merge, applied by lexical_fetch.
constexpr int64_t kBookLexicalCap = 300;
constexpr int64_t kGlobalLexicalCap = 200;
// Vector hits asked of each book. A global search may visit 20 books, so it asks for fewer per
// book and gathers at most 20 x 12 = 240 if the search function keeps to k.
constexpr uint64_t kBookVectorK = 24;
constexpr uint64_t kGlobalVectorK = 12;
// Bounds the number of leading lexical hits examined, and thereby the books searched by vector.
constexpr size_t kMaxCandidates = 20;

struct BookMeta {
  std::string title;
  std::optional<std::string> author;
  std::string format;
};

// min(4 x limit, cap), never below 1, without overflow.
int64_t lexical_fetch(int64_t limit, int64_t cap) {
  // A zero or negative limit still fetches a few lexical hits; the real limit is applied at the
  // end by first or merge_hits.
  const int64_t l = std::max<int64_t>(limit, 1);
  // Comparing with cap / 4 before multiplying avoids the overflow. With cap 300, limit 10 gives
  // 40, while limit 100 exceeds 75 and gives 300.
  return l > cap / 4 ? cap : std::max<int64_t>(4 * l, 1);
}

// Cuts a list that needs no merge. The hits keep their order and their own ranks, and a negative
// limit gives an empty list.
std::vector<SearchHitDto> first(std::vector<SearchHitDto> hits, int64_t limit) {
  const auto keep = static_cast<size_t>(std::max<int64_t>(limit, 0));
  if (hits.size() > keep) hits.resize(keep);
  return hits;
}

// The title, author and format from column `first` on.
core::Result<BookMeta> read_meta(const Statement& row, int first) {
  const col::Reader c(row);
  BookMeta m;
  // Title and format are required columns and the author is optional. The first column that cannot
  // be read ends the row with its error.
  if (auto r = c.text(first, m.title); !r) return core::fail(r.error());
  if (auto r = c.opt_text(first + 1, m.author); !r) return core::fail(r.error());
  if (auto r = c.text(first + 2, m.format); !r) return core::fail(r.error());
  return m;
}

// The outer result carries database errors; an empty optional means that the book is unknown or
// marked as deleted.
core::Result<std::optional<BookMeta>> book_meta(core::sql::Connection& conn, const std::string& book_id) {
  auto st = conn.prepare("SELECT title, author, format FROM books WHERE id = ?1 AND deleted_at IS NULL LIMIT 1");
  if (!st) return core::fail(std::move(st).error());
  st->bind(1, book_id);
  return core::sql::query_one<BookMeta>(*st, [](const Statement& row) { return read_meta(row, 0); });
}

// The query's model, trimmed; none when it names none.
std::optional<std::string> query_model(const QueryVector& vector) {
  if (!vector.model) return std::nullopt;
  // An absent and a blank model are treated alike from here on, so a blank one does not restrict
  // the indexes.
  std::string m(core::text::trim_white_space(*vector.model));
  if (m.empty()) return std::nullopt;
  return m;
}

// Decides whether the index and the query vector can be compared. The sizes must be equal, and the
// models must match unless either side names none. For example, a vector of 384 values with model
// "m1" fits an index of dimension 384 recorded as " m1 " or as blank, but not one recorded as
// "m2".
bool usable_index(const ReadyVectorIndex& index, const QueryVector& vector) {
  // The sign is tested before the cast, because a negative dimension would turn into a huge
  // unsigned number.
  if (index.dim < 0 || static_cast<size_t>(index.dim) != vector.values.size()) return false;
  const auto model = query_model(vector);
  const std::string_view built = core::text::trim_white_space(index.model);
  return !model || built.empty() || built == *model;
}

// Vector hits of one book as search hits; nothing when the book has no
// ready index of the vector's dimension and model or when its search fails.
core::Status add_vector_hits(core::sql::Connection& conn, const std::filesystem::path& vectors_dir,
                             const std::string& book_id, const BookMeta& meta, const QueryVector& vector,
                             uint64_t k, const VectorSearch& search, std::vector<SearchHitDto>& out) {
  auto index = ready_vector_index(conn, book_id);
  // Failing to read the index state is a database error and is passed on, unlike a failing vector
  // search below.
  if (!index) return core::fail(std::move(index).error());
  // An empty return is success with `out` left as it was, which callers see as no vector hits from
  // this book.
  if (!*index || !usable_index(**index, vector)) return {};
  auto hits = search(conn, vectors_dir, book_id, vector.values, k);
  if (!hits) return {};  // a missing or unreadable index gives no vector hits
  // Hits are appended, so a global search can gather those of several books in one list.
  for (const auto& h : *hits) out.push_back(hit_from_vector(h, book_id, meta.title, meta.author, meta.format));
  return {};
}

// The 20 most recently updated ready indexes; with a model, of that model
// (or recorded without one).
core::Result<std::vector<std::string>> recently_ready_books(core::sql::Connection& conn,
                                                           const std::optional<std::string>& model) {
  // A null ?1 switches the model condition off. The dimension is not looked at here, so
  // usable_index still has to check each book, and fewer than 20 may remain.
  auto st = conn.prepare(
      "SELECT book_id FROM vector_index_state WHERE status = 'ready' "
      "AND (?1 IS NULL OR trim(embedding_model_id) IN ('', ?1)) ORDER BY updated_at DESC LIMIT 20");
  if (!st) return core::fail(std::move(st).error());
  // The model comes trimmed from query_model, as it is compared with a trimmed column.
  if (model) st->bind(1, *model);
  else st->bind(1, nullptr);
  return core::sql::collect<std::string>(*st, [](const Statement& row) { return col::text(row, 0); });
}

core::Result<std::map<std::string, BookMeta>> candidates_meta(core::sql::Connection& conn,
                                                              const std::vector<std::string>& ids) {
  std::string sql = "SELECT id, title, author, format FROM books WHERE deleted_at IS NULL AND id IN (";
  // Only placeholders go into the SQL text, for three ids "?, ?, ?"; the ids themselves are bound
  // below and need no quoting.
  for (size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  auto st = conn.prepare(sql);
  if (!st) return core::fail(std::move(st).error());
  // SQLite numbers its parameters from 1, the vector from 0.
  for (size_t i = 0; i < ids.size(); ++i) st->bind(static_cast<int>(i + 1), ids[i]);
  auto rows = core::sql::collect<std::pair<std::string, BookMeta>>(
      *st, [](const Statement& row) -> core::Result<std::pair<std::string, BookMeta>> {
        auto id = col::text(row, 0);
        if (!id) return core::fail(id.error());
        // The id takes column 0, so the book's fields start at column 1.
        auto m = read_meta(row, 1);
        if (!m) return core::fail(m.error());
        return std::pair{std::move(*id), std::move(*m)};
      });
  if (!rows) return core::fail(std::move(rows).error());
  // The rows come in no promised order. The map allows lookup by id, while the caller walks its
  // own candidate list to keep the order. Ids of deleted or unknown books are simply not in it.
  std::map<std::string, BookMeta> meta;
  for (auto& [id, m] : *rows) meta.insert_or_assign(std::move(id), std::move(m));
  return meta;
}

}  // namespace

VectorSearch store_vector_search() {
  return [](core::sql::Connection& conn, const std::filesystem::path& vectors_dir, const std::string& book_id,
            const std::vector<float>& vector, uint64_t k) {
    return vector::repo::query_book(conn, vectors_dir, book_id, vector, k, std::nullopt);
  };
}

// Only rows with status 'ready' count, so an index in another state is reported the same way as no
// index.
core::Result<std::optional<ReadyVectorIndex>> ready_vector_index(core::sql::Connection& conn,
                                                                 const std::string& book_id) {
  auto st = conn.prepare(
      "SELECT dim, embedding_model_id FROM vector_index_state WHERE book_id = ?1 AND status = 'ready' LIMIT 1");
  if (!st) return core::fail(std::move(st).error());
  st->bind(1, book_id);
  return core::sql::query_one<ReadyVectorIndex>(*st, [](const Statement& row) -> core::Result<ReadyVectorIndex> {
    const col::Reader c(row);
    ReadyVectorIndex index;
    if (auto r = c.i32(0, index.dim); !r) return core::fail(r.error());
    if (auto r = c.text(1, index.model); !r) return core::fail(r.error());
    return index;
  });
}

SearchHitDto hit_from_vector(const vector::VectorHitDto& hit, const std::string& book_id, const std::string& title,
                             const std::optional<std::string>& author, const std::string& format) {
  SearchHitDto h;
  h.book_id = book_id;
  h.book_title = title;
  h.book_author = author;
  h.format = format;
  h.chapter_key = hit.chapter_key;
  h.chapter_title = hit.chapter_title;
  h.cfi = hit.cfi;
  h.page = hit.page;
  h.snippet = hit.snippet;
  const double score = static_cast<double>(hit.score);
  // Maps a score of -1..1 to 0..1 and inverts it, so smaller is better as with lexical ranks. A
  // score of 0.6 becomes 0.8 and then rank 0.2; merge_hits recovers the 0.8 as 1 - rank.
  h.rank = 1.0 - std::clamp((score + 1.0) / 2.0, 0.0, 1.0);
  return h;
}

core::Result<std::vector<SearchHitDto>> hybrid_query_book(core::sql::Connection& conn,
                                                          const std::filesystem::path& vectors_dir,
                                                          const std::string& book_id, std::string_view query,
                                                          const QueryVector& vector, int64_t limit,
                                                          const VectorSearch& search) {
  // More lexical hits than the limit are fetched, because a vector score can lift a hit from below
  // the limit into the final list.
  auto lexical = lexical_query_book(conn, book_id, query, lexical_fetch(limit, kBookLexicalCap));
  if (!lexical) return core::fail(std::move(lexical).error());
  auto meta = book_meta(conn, book_id);
  if (!meta) return core::fail(std::move(meta).error());
  // Without a book row there is no title or format to put on vector hits, so the lexical hits
  // stand alone.
  if (!*meta) return first(std::move(*lexical), limit);
  std::vector<SearchHitDto> vector_hits;
  if (auto r = add_vector_hits(conn, vectors_dir, book_id, **meta, vector, kBookVectorK, search, vector_hits); !r) {
    return core::fail(r.error());
  }
  // Skipping the merge leaves the ranks of the lexical search in place; merged hits carry the
  // combined rank instead. Ranks from the two paths are thus on different scales.
  if (vector_hits.empty()) return first(std::move(*lexical), limit);
  return merge_hits(*lexical, vector_hits, limit);
}

core::Result<std::vector<SearchHitDto>> hybrid_query_global(core::sql::Connection& conn,
                                                            const std::filesystem::path& vectors_dir,
                                                            std::string_view query, const QueryVector& vector,
                                                            int64_t limit, const VectorSearch& search) {
  auto lexical = lexical_query_global(conn, query, lexical_fetch(limit, kGlobalLexicalCap));
  if (!lexical) return core::fail(std::move(lexical).error());

  // Distinct books of the first 20 lexical hits, in order of their best hit. If ten of those hits
  // share one book, at most 11 books are searched.
  std::vector<std::string> candidates;
  for (size_t i = 0; i < lexical->size() && i < kMaxCandidates; ++i) {
    const auto& id = (*lexical)[i].book_id;
    if (std::find(candidates.begin(), candidates.end(), id) == candidates.end()) candidates.push_back(id);
  }
  // Without lexical hits the vector side can still find something, so the recently updated indexes
  // are tried.
  if (candidates.empty()) {
    auto recent = recently_ready_books(conn, query_model(vector));
    if (!recent) return core::fail(std::move(recent).error());
    candidates = std::move(*recent);
    // Nothing is left to search, and the lexical list is known to be empty here.
    if (candidates.empty()) return std::vector<SearchHitDto>{};
  }

  auto meta = candidates_meta(conn, candidates);
  if (!meta) return core::fail(std::move(meta).error());
  std::vector<SearchHitDto> vector_hits;
  for (const auto& id : candidates) {
    auto m = meta->find(id);
    // Candidates without a live book row are skipped, since their hits could not be labelled.
    if (m == meta->end()) continue;
    if (auto r = add_vector_hits(conn, vectors_dir, id, m->second, vector, kGlobalVectorK, search, vector_hits); !r) {
      return core::fail(r.error());
    }
  }
  // One list may now hold hits of several books; merge_hits keeps them apart because the book id
  // is part of each key.
  if (vector_hits.empty()) return first(std::move(*lexical), limit);
  return merge_hits(*lexical, vector_hits, limit);
}

}  // namespace search::repo
