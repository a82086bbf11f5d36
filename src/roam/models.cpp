/*
 * Turns the JSON arguments of the review commands into records and the reply records into JSON.
 * Reading is driven by a table in which an entry names a key, says whether it is required and
 * stores the value in its member.
 */
#include "roam/models.hpp"

#include "core/args.hpp"

namespace roam {

using namespace core::args;

core::Result<ListRoamQueueArgs> ListRoamQueueArgs::from_json(const Json& v) {
  using R = ListRoamQueueArgs;
  // The lambdas capture nothing and work only on the record passed in, so one static table serves
  // every call. The range of the limit is left to roam_list_queue.
  static const Field<R> kFields[] = {
      {"limit", Required, [](R& r, const Json& j) { return into(r.limit, i64(j)); }},
  };
  return read_record<R>(v, "ListRoamQueueArgs", kFields);
}

core::Result<ApplyRoamActionArgs> ApplyRoamActionArgs::from_json(const Json& v) {
  using R = ApplyRoamActionArgs;
  static const Field<R> kFields[] = {
      {"annotationId", Required, [](R& r, const Json& j) { return into(r.annotation_id, text(j)); }},
      {"action", Required, [](R& r, const Json& j) { return into(r.action, text(j)); }},
      {"sessionId", Optional, [](R& r, const Json& j) { return into(r.session_id, text(j)); }},
  };
  return read_record<R>(v, "ApplyRoamActionArgs", kFields);
}

void RoamOverviewDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("dueCount").i64(due_count);
  w.end_object();
}

void RoamQueueItemDto::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("annotationId").str(annotation_id);
  w.key("bookId").str(book_id);
  w.key("bookTitle").str(book_title);
  // Only the chapter can be absent; title and excerpt come from the query as empty text when
  // missing.
  w.key("chapterKey").opt_str(chapter_key);
  w.key("excerpt").str(excerpt);
  w.key("noteText").str(note_text);
  w.key("dueDay").str(due_day);
  w.key("repetitions").i64(repetitions);
  w.end_object();
}

}  // namespace roam
