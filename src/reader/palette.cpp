// The six-slot (extensible) highlight palette.
#include "db/db.hpp"
#include "reader/commands.hpp"
#include "reader/repo.hpp"

namespace reader::commands {

// The slots come back in ascending order, and an empty table gives an empty list, not an error.
core::Result<std::vector<models::HighlightPaletteSlotDto>> get_highlight_palette(const AppState& st) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  return repo::list_palette(*conn);
}

core::Status upsert_highlight_palette_slot(const AppState& st, const models::UpsertHighlightPaletteSlotArgs& a) {
  auto conn = db::init_and_open(st.db_path);
  if (!conn) return core::fail(conn.error());
  // Taken once on this side, so the caller cannot choose the stored time.
  const int64_t now = db::now_ms();
  // A new slot number inserts a row and a known one overwrites both colours and the time. No slot
  // limit is applied here, which is what lets the palette grow.
  auto stmt = conn->prepare(
      "INSERT INTO highlight_palette (slot, highlight_bg_hex8, underline_hex6, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(slot) DO UPDATE SET\n"
      "highlight_bg_hex8 = excluded.highlight_bg_hex8,\n"
      "underline_hex6 = excluded.underline_hex6,\n"
      "updated_at = excluded.updated_at");
  if (!stmt) return core::fail(stmt.error());
  stmt->bind(1, a.slot).bind(2, a.highlight_bg_hex8).bind(3, a.underline_hex6).bind(4, now);
  return stmt->run();
}

}  // namespace reader::commands
