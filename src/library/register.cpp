/*
 * Binds the library command names to handlers that run on the pool. A handler checks its
 * arguments, calls into library::commands with the shared state, and answers with JSON, a null
 * reply or the first error. The import handler also reports progress through events, and the list
 * handler can stream its reply in blocks.
 */
#include "commands/modules.hpp"
#include "commands/table.hpp"
#include "core/ids.hpp"
#include "library/commands.hpp"

namespace commands {

namespace {

// Blocks of a streamed library list: large enough for few writes, small
// enough to stay in the cache.
constexpr size_t kReplyBlockBytes = 64 * 1024;

std::string write_book(const library::models::BookRecord& b) {
  core::json::Writer w;
  b.write(w);
  return w.take();
}

}  // namespace

void register_library_commands(Table& t) {
  namespace lc = library::commands;

  t.set("library_import_books", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto paths = arg(p, "library_import_books", "paths", core::args::text_list);
    if (!paths) return core::fail(paths.error());
    // Made only after the paths have been accepted, so a bad payload fails without any progress
    // event.
    const std::string job_id = core::new_uuid_v4();
    // Holds `ctx` by reference, so it must not be kept beyond this handler. Without an event sink
    // the progress is dropped and the import still runs.
    auto emit = [&ctx](const library::models::ImportProgressPayload& ev) {
      if (ctx.emit) ctx.emit(lc::kImportProgressEvent, ev.to_json());
    };
    // Sent before the import begins, so listeners learn the job id ahead of the final result,
    // which carries the same id.
    emit({job_id, std::nullopt, "start", std::nullopt});
    auto lists = lc::import_books(emit, ctx.state.library_dir, ctx.state.books_dir, ctx.state.db_path, *paths, job_id);
    if (!lists) return core::fail(lists.error());
    library::models::ImportBooksResult result{job_id, std::move(lists->accepted), std::move(lists->duplicates),
                                              std::move(lists->failed)};
    core::json::Writer w;
    result.write(w);
    return w.take();
  });

  t.set("library_list_books", Runs::Pool, [](const Payload&, const Context& ctx) -> Reply {
    core::json::Writer w;
    // Must be set before any book is written. Without a stream the whole list is gathered in
    // memory and returned by take().
    if (ctx.stream) w.stream_to(ctx.stream, kReplyBlockBytes);
    // When streaming, a failure here may come after earlier blocks have already gone out.
    if (auto r = lc::library_write_books(ctx.state, w); !r) return core::fail(r.error());
    w.flush();
    return w.take();
  });

  t.set("library_update_book_metadata", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    const char* name = "library_update_book_metadata";
    // Arguments are checked one after another, and the first bad one is answered before the update
    // is attempted.
    auto id = arg(p, name, "bookId", core::args::text);
    if (!id) return core::fail(id.error());
    auto title = arg(p, name, "title", core::args::text);
    if (!title) return core::fail(title.error());
    auto author = opt_arg(p, name, "author", core::args::text);
    if (!author) return core::fail(author.error());
    auto book = lc::library_update_book_metadata(ctx.state, *id, *title, *author);
    if (!book) return core::fail(book.error());
    return write_book(*book);
  });

  t.set("library_reset_book_progress", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto id = arg(p, "library_reset_book_progress", "bookId", core::args::text);
    if (!id) return core::fail(id.error());
    if (auto r = lc::library_reset_book_progress(ctx.state, *id); !r) return core::fail(r.error());
    return null_reply();
  });

  t.set("library_delete_book", Runs::Pool, [](const Payload& p, const Context& ctx) -> Reply {
    auto id = arg(p, "library_delete_book", "bookId", core::args::text);
    if (!id) return core::fail(id.error());
    if (auto r = lc::library_delete_book(ctx.state, *id); !r) return core::fail(r.error());
    return null_reply();
  });
}

}  // namespace commands
