#include "roam/card_scan.hpp"

#include <string_view>
#include <unordered_set>
#include <vector>

namespace roam::repo {

namespace {

// The card ids, stored end to end in one buffer.
struct CardIds {
  std::string bytes;
  std::vector<size_t> ends;
  int64_t not_text = 0;  // ids stored as another type, left to the statements
};

core::Result<CardIds> read_card_ids(core::sql::Connection& conn) {
  // The card conditions of the seeding statement and of count_due.
  auto st = conn.prepare(
      "SELECT a.id, typeof(a.id) = 'text' FROM annotations a "
      "WHERE a.deleted_at IS NULL "
      "AND a.type = 'note' "
      "AND a.note_text IS NOT NULL "
      "AND TRIM(a.note_text) <> ''");
  if (!st) return core::fail(st.error());
  CardIds ids;
  while (true) {
    auto has = st->step();
    if (!has) return core::fail(has.error());
    if (!*has) break;
    if (sqlite3_column_int64(st->raw(), 1) == 0) {
      ++ids.not_text;
      continue;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0));
    const int n = sqlite3_column_bytes(st->raw(), 0);
    if (text != nullptr) ids.bytes.append(text, static_cast<size_t>(n));
    ids.ends.push_back(ids.bytes.size());
  }
  return ids;
}

}  // namespace

core::Result<CardScan> scan_cards(core::sql::Connection& conn, const std::string& today) {
  auto tx = core::sql::Transaction::begin(conn);
  if (!tx) return core::fail(std::move(tx).error());
  auto ids = read_card_ids(conn);
  if (!ids) return core::fail(std::move(ids).error());
  std::unordered_set<std::string_view> cards;
  cards.reserve(ids->ends.size());
  size_t start = 0;
  for (size_t end : ids->ends) {
    cards.insert(std::string_view(ids->bytes).substr(start, end - start));
    start = end;
  }

  // Card ids compare as SQLite's = does on two text values: byte for byte.
  auto st = conn.prepare(
      "SELECT s.annotation_id, s.suspended = 0 AND s.due_day <= ?1 FROM roam_review_state s "
      "WHERE typeof(s.annotation_id) = 'text'");
  if (!st) return core::fail(st.error());
  st->bind(1, today);
  CardScan scan;
  int64_t with_state = 0;
  while (true) {
    auto has = st->step();
    if (!has) return core::fail(has.error());
    if (!*has) break;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0));
    const std::string_view id(text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(st->raw(), 0)));
    if (!cards.contains(id)) continue;
    ++with_state;
    if (sqlite3_column_int64(st->raw(), 1) != 0) ++scan.due;
  }
  ZINTH_TRY(tx->commit());
  // A card whose id is not text counts as one without state, which sends
  // the caller to the statements themselves.
  scan.without_state = static_cast<int64_t>(cards.size()) - with_state + ids->not_text;
  return scan;
}

}  // namespace roam::repo
