/*
 * Converts the statistics records from and to JSON. Each `from_json` holds a static table that
 * pairs a camelCase key with a converter for one member, and hands it to `read_record` with the
 * record's name. Each `write` emits one complete object into the caller's writer, so several can
 * follow one another inside an array.
 */
#include "stats/models.hpp"

#include "core/args.hpp"

namespace stats {

using namespace core::args;

core::Result<ApplyDailyDeltaDto> ApplyDailyDeltaDto::from_json(const Json& v) {
  using R = ApplyDailyDeltaDto;
  // Negative counts are accepted at this stage; `stats_apply_daily_deltas` raises them to 0 later.
  static const Field<R> kFields[] = {
      {"day", Required, [](R& r, const Json& j) { return into(r.day, text(j)); }},
      {"addActiveMs", Required, [](R& r, const Json& j) { return into(r.add_active_ms, i64(j)); }},
      {"addSessions", Required, [](R& r, const Json& j) { return into(r.add_sessions, i64(j)); }},
      {"bookIds", Required, [](R& r, const Json& j) { return into(r.book_ids, text_list(j)); }},
  };
  return read_record<R>(v, "ApplyDailyDeltaDto", kFields);
}

core::Result<ApplyDailyDeltasArgs> ApplyDailyDeltasArgs::from_json(const Json& v) {
  using R = ApplyDailyDeltasArgs;
  // The element reader is the delta's own `from_json`, so a change to its table also changes what
  // this list accepts.
  static const Field<R> kFields[] = {
      {"deltas", Required,
       [](R& r, const Json& j) { return into(r.deltas, list(j, ApplyDailyDeltaDto::from_json)); }},
  };
  return read_record<R>(v, "ApplyDailyDeltasArgs", kFields);
}

core::Result<ListYearDailyArgs> ListYearDailyArgs::from_json(const Json& v) {
  using R = ListYearDailyArgs;
  static const Field<R> kFields[] = {
      {"year", Required, [](R& r, const Json& j) { return into(r.year, i32(j)); }},
  };
  return read_record<R>(v, "ListYearDailyArgs", kFields);
}

core::Result<GetRangeSummaryArgs> GetRangeSummaryArgs::from_json(const Json& v) {
  using R = GetRangeSummaryArgs;
  // The order of the bounds is not checked here. A start after its end matches no row in the
  // queries, and the summary then holds zeros.
  static const Field<R> kFields[] = {
      {"startDay", Required, [](R& r, const Json& j) { return into(r.start_day, text(j)); }},
      {"endDay", Required, [](R& r, const Json& j) { return into(r.end_day, text(j)); }},
      {"startAtMs", Required, [](R& r, const Json& j) { return into(r.start_at_ms, i64(j)); }},
      {"endAtMs", Required, [](R& r, const Json& j) { return into(r.end_at_ms, i64(j)); }},
  };
  return read_record<R>(v, "GetRangeSummaryArgs", kFields);
}

// The keys mirror the camelCase of the argument records, while the members use snake case.
void DailyStatDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("day").str(day);
  w.key("activeMs").i64(active_ms);
  w.key("sessions").i64(sessions);
  w.end_object();
}

void RangeSummaryDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("activeMs").i64(active_ms);
  w.key("sessions").i64(sessions);
  w.key("activeDays").i64(active_days);
  w.key("distinctBooks").i64(distinct_books);
  w.key("highlightCount").i64(highlight_count);
  w.key("noteCount").i64(note_count);
  w.key("noteChars").i64(note_chars);
  w.end_object();
}

}  // namespace stats
