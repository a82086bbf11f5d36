// The full-text table's prefix indexes. A Chinese query word is searched as
// a prefix (its segmented words and the runs of Han text that start with
// it), and without an index of its own such a prefix is expanded over every
// term of the library on each query. Tables made before the index existed
// are rebuilt once, rows and rowids kept. Programs without this step read
// and write the rebuilt table as before: the option only adds index entries.
#include "db/db.hpp"

namespace db {

namespace {

constexpr const char* kPrefixOption = "prefix = '1 2'";

// The schema batch's definition under the name of the table being built.
constexpr const char* kCreateNext =
    "CREATE VIRTUAL TABLE search_chunks_fts_next USING fts5(\n"
    "  book_id UNINDEXED,\n"
    "  format UNINDEXED,\n"
    "  chapter_key UNINDEXED,\n"
    "  chapter_title UNINDEXED,\n"
    "  cfi UNINDEXED,\n"
    "  page UNINDEXED,\n"
    "  text,\n"
    "  tokenize = 'unicode61',\n"
    "  prefix = '1 2'\n"
    ")";

constexpr const char* kCopyRows =
    "INSERT INTO search_chunks_fts_next (rowid, book_id, format, chapter_key, chapter_title, cfi, page, text)\n"
    "SELECT rowid, book_id, format, chapter_key, chapter_title, cfi, page, text FROM search_chunks_fts";

// Builds the table anew beside the old one, then puts it in the old one's
// place.
constexpr const char* kRebuildSteps[] = {
    "DROP TABLE IF EXISTS search_chunks_fts_next",
    kCreateNext,
    kCopyRows,
    "DROP TABLE search_chunks_fts",
    "ALTER TABLE search_chunks_fts_next RENAME TO search_chunks_fts",
};

core::Result<bool> has_prefix_index(Connection& conn) {
  auto st = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'search_chunks_fts'");
  if (!st) return core::fail(st.error());
  auto sql = core::sql::query_one<std::string>(
      *st, [](const core::sql::Statement& s) -> core::Result<std::string> { return s.get_text(0); });
  if (!sql) return core::fail(sql.error());
  // No table at all is the schema batch's business, not this step's.
  return !*sql || (*sql)->find(kPrefixOption) != std::string::npos;
}

}  // namespace

std::vector<std::string_view> search_prefix_statements() {
  std::vector<std::string_view> out{kPrefixOption};
  for (const char* sql : kRebuildSteps) out.emplace_back(sql);
  return out;
}

core::Status migrate_search_prefix_index(Connection& conn) {
  auto done = has_prefix_index(conn);
  if (!done) return core::fail(done.error());
  if (*done) return {};
  // One write transaction; another program's first run may have rebuilt the
  // table while this one waited for it.
  auto tx = core::sql::Transaction::begin(conn, core::sql::Transaction::Mode::Immediate);
  if (!tx) return core::fail(tx.error());
  done = has_prefix_index(conn);
  if (!done) return core::fail(done.error());
  if (*done) return {};
  for (const char* sql : kRebuildSteps) {
    if (auto r = conn.exec(sql); !r) return core::fail(r.error());
  }
  return tx->commit();
}

}  // namespace db
