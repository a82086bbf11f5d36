/*
 * Reads the listing's arguments from JSON through a table of fields, and writes each event as an
 * object with its keys in a fixed order.
 */
#include "milestones/models.hpp"

#include "core/args.hpp"

namespace milestones {

using namespace core::args;

core::Result<ListYearMilestonesArgs> ListYearMilestonesArgs::from_json(const Json& v) {
  using R = ListYearMilestonesArgs;
  static const Field<R> kFields[] = {
      {"year", Required, [](R& r, const Json& j) { return into(r.year, i32(j)); }},
  };
  return read_record<R>(v, "ListYearMilestonesArgs", kFields);
}

void MilestoneEventDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("id").str(id);
  w.key("kind").str(kind);
  w.key("occurredAt").i64(occurred_at);
  w.key("day").str(day);
  // The metadata goes to the writer as a parsed value, not as the text held in the row.
  w.key("meta").value(meta);
  w.end_object();
}

}  // namespace milestones
