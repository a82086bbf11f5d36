/*
 * Connects command names to the reader functions. A call passes through one lambda per name, which
 * reads the payload into an argument record, runs the command body with the shared state, and
 * turns the value into JSON text. An error at either of the first two steps is returned as the
 * reply and the writer is not run.
 */
#include "commands/modules.hpp"
#include "commands/table.hpp"
#include "reader/commands.hpp"

namespace commands {

namespace {

// Works for any record with a write(Writer&) member.
template <class T>
std::string write_one(const T& v) {
  core::json::Writer w;
  v.write(w);
  return w.take();
}

// An empty vector still yields an array, so callers never have to handle null for a list.
template <class T>
std::string write_list(const std::vector<T>& items) {
  core::json::Writer w;
  w.begin_array();
  for (const auto& v : items) v.write(w);
  w.end_array();
  return w.take();
}

// Wires one record command: reads `args` as A, runs `body`, writes its value.
template <class A, class Body, class Write>
void record_command(Table& t, std::string_view name, Body body, Write write) {
  // The lambda outlives this call, so everything is captured by value. Copying a string_view does
  // not copy its characters, so name must refer to storage that lasts as long as the table; the
  // string literals passed below do.
  t.set(name, Runs::Pool, [name, body, write](const Payload& p, const Context& ctx) -> Reply {
    auto args = args_record<A>(p, name);
    if (!args) return core::fail(args.error());
    auto r = body(ctx.state, *args);
    if (!r) return core::fail(r.error());
    // Commands that return only a status have no value to pass on, so their writer takes no
    // arguments. The check must be made at compile time, because *r could not be used as an
    // argument there.
    if constexpr (std::is_void_v<typename decltype(r)::value_type>) {
      return write();
    } else {
      return write(*r);
    }
  });
}

}  // namespace

// A new command with arguments needs its Args type, its body and a writer that accepts the value
// the body returns.
void register_reader_commands(Table& t) {
  namespace rc = reader::commands;
  namespace m = reader::models;

  record_command<m::GetReadingPositionArgs>(t, "reader_get_reading_position", rc::get_reading_position,
                                            [](const std::optional<m::ReadingPositionDto>& v) {
                                              // A book without a saved position is answered with
                                              // null, so the client can tell it from a failed
                                              // call.
                                              return v ? write_one(*v) : null_reply();
                                            });
  record_command<m::SetReadingPositionArgs>(t, "reader_set_reading_position", rc::set_reading_position,
                                            [] { return ok_object(); });
  record_command<m::GetBookFilePathArgs>(t, "reader_get_book_file_path", rc::get_book_file_path,
                                         [](const std::string& path) {
                                           // The path goes through the Writer so that quotes and
                                           // backslashes in it are escaped.
                                           core::json::Writer w;
                                           w.str(path);
                                           return w.take();
                                         });
  record_command<m::ListAnnotationsArgs>(t, "reader_list_annotations", rc::list_annotations,
                                         [](const std::vector<m::AnnotationDto>& v) { return write_list(v); });
  record_command<m::CreateAnnotationArgs>(t, "reader_create_annotation", rc::create_annotation,
                                          [](const m::AnnotationDto& v) { return write_one(v); });
  record_command<m::UpdateNoteTextArgs>(t, "reader_update_note_text", rc::update_note_text,
                                        [](const m::AnnotationDto& v) { return write_one(v); });
  record_command<m::UpdateAnnotationStyleArgs>(t, "reader_update_annotation_style", rc::update_annotation_style,
                                               [](const m::AnnotationDto& v) { return write_one(v); });
  record_command<m::SoftDeleteAnnotationArgs>(t, "reader_soft_delete_annotation", rc::soft_delete_annotation,
                                              [] { return ok_object(); });
  record_command<m::UpsertHighlightPaletteSlotArgs>(t, "reader_upsert_highlight_palette_slot",
                                                    rc::upsert_highlight_palette_slot, [] { return ok_object(); });
  // Registered by hand because it takes no arguments: record_command would need an Args type,
  // while here the payload is ignored.
  t.set("reader_get_highlight_palette", Runs::Pool, [](const Payload&, const Context& ctx) -> Reply {
    auto r = reader::commands::get_highlight_palette(ctx.state);
    if (!r) return core::fail(r.error());
    return write_list(*r);
  });
}

}  // namespace commands
