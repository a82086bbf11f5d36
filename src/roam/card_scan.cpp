#include "roam/card_scan.hpp"

#include <string_view>

namespace roam::repo {

namespace {

// The card conditions of the seeding statement and of count_due. With the
// partial card index the rows come from that index alone, in id order.
constexpr std::string_view kCardIdsSql =
    "SELECT a.id, typeof(a.id) = 'text' FROM annotations a "
    "WHERE a.deleted_at IS NULL "
    "AND a.type = 'note' "
    "AND a.note_text IS NOT NULL "
    "AND TRIM(a.note_text) <> '' "
    "ORDER BY a.id";

// Every text-keyed review state in id order, from its covering index.
constexpr std::string_view kStatesSql =
    "SELECT s.annotation_id, s.suspended = 0 AND s.due_day <= ?1 FROM roam_review_state s "
    "WHERE typeof(s.annotation_id) = 'text' "
    "ORDER BY s.annotation_id";

std::string_view text_of(core::sql::Statement& st) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), 0));
  return {text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(st.raw(), 0))};
}

}  // namespace

core::Result<CardScan> scan_cards(core::sql::Connection& conn, const std::string& today) {
  auto tx = core::sql::Transaction::begin(conn);
  if (!tx) return core::fail(std::move(tx).error());
  auto cards = conn.prepare(kCardIdsSql);
  if (!cards) return core::fail(std::move(cards).error());
  auto states = conn.prepare(kStatesSql);
  if (!states) return core::fail(std::move(states).error());
  states->bind(1, today);

  // Both reads are ordered as SQLite orders text under its binary
  // collation: byte for byte, as unsigned values, a prefix first. That is
  // how string_view compares, so one pass over each finds the cards that
  // have a state (ids are unique keys on both sides).
  CardScan scan;
  int64_t cards_seen = 0;
  int64_t with_state = 0;
  int64_t not_text = 0;
  auto state_row = states->step();
  if (!state_row) return core::fail(std::move(state_row).error());
  bool state_left = *state_row;
  while (true) {
    auto card_row = cards->step();
    if (!card_row) return core::fail(std::move(card_row).error());
    if (!*card_row) break;
    if (sqlite3_column_int64(cards->raw(), 1) == 0) {
      ++not_text;  // left to the statements
      continue;
    }
    ++cards_seen;
    const std::string_view id = text_of(*cards);
    while (state_left && text_of(*states) < id) {
      auto more = states->step();
      if (!more) return core::fail(std::move(more).error());
      state_left = *more;
    }
    if (state_left && text_of(*states) == id) {
      ++with_state;
      if (sqlite3_column_int64(states->raw(), 1) != 0) ++scan.due;
    }
  }
  if (auto r = tx->commit(); !r) return core::fail(r.error());
  // A card whose id is not text counts as one without state, which sends
  // the caller to the statements themselves.
  scan.without_state = cards_seen - with_state + not_text;
  return scan;
}

}  // namespace roam::repo
