/*
 * Maps file extensions to book formats and back, and writes book records, import results and
 * progress events as JSON. The write methods append to a writer the caller owns, so a list of
 * books can be built up in one document, while to_json makes its own writer and returns the text.
 * The key names are what the readers of this JSON rely on.
 */
#include "library/models.hpp"

#include "core/text.hpp"

namespace library::models {

// Expects the extension without its dot: "EPUB" matches, ".epub" does not.
std::optional<BookFormat> BookFormat::from_extension(std::string_view ext) {
  const std::string e = core::text::ascii_lower(ext);
  if (e == "epub") return BookFormat(Epub);
  if (e == "mobi") return BookFormat(Mobi);
  if (e == "pdf") return BookFormat(Pdf);
  if (e == "azw3") return BookFormat(Azw3);
  return std::nullopt;
}

// These names must stay the ones from_extension accepts, so that a format written as text can be
// read back.
std::string_view BookFormat::as_str() const {
  switch (v_) {
    case Epub: return "epub";
    case Mobi: return "mobi";
    case Pdf: return "pdf";
    case Azw3: return "azw3";
  }
  // Reached only if v_ holds none of the four enumerators.
  return "epub";
}

void BookRecord::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("id").str(row.id);
  w.key("title").str(row.title);
  w.key("author").opt_str(row.author);
  w.key("metadata").opt_str(row.metadata);
  w.key("format").str(row.format.as_str());
  w.key("relPath").str(row.rel_path);
  w.key("coverUrl").opt_str(cover_url);
  w.key("size").i64(row.size);
  w.key("createdAt").i64(row.created_at);
  w.key("updatedAt").i64(row.updated_at);
  w.key("lastOpenedAt").opt_i64(row.last_opened_at);
  w.key("progress").f64(row.progress);
  w.key("completedAt").opt_i64(row.completed_at);
  w.key("deletedAt").opt_i64(row.deleted_at);
  w.key("vectorIndexStatus").opt_str(row.vector_index_status);
  w.key("vectorIndexProgress").opt_i64(row.vector_index_progress);
  w.key("vectorIndexUpdatedAt").opt_i64(row.vector_index_updated_at);
  w.end_object();
}

void ImportBooksResult::write(core::json::Writer& w) const {
  w.begin_object();
  w.key("jobId").str(job_id);
  w.key("accepted").begin_array();
  for (const auto& b : accepted) {
    // Each accepted book is wrapped as {"book": {...}}, unlike the flat duplicate and failed
    // items.
    w.begin_object().key("book");
    b.write(w);
    w.end_object();
  }
  w.end_array();
  w.key("duplicates").begin_array();
  for (const auto& d : duplicates) w.begin_object().key("id").str(d.id).key("title").str(d.title).end_object();
  w.end_array();
  w.key("failed").begin_array();
  for (const auto& f : failed) {
    w.begin_object();
    w.key("id").opt_str(f.id);
    w.key("title").str(f.title);
    w.key("reason").str(f.reason);
    w.key("message").opt_str(f.message);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

std::string ImportProgressPayload::to_json() const {
  core::json::Writer w;
  w.begin_object();
  // The keys here are in snake case, "job_id", where the import result has "jobId".
  w.key("job_id").str(job_id);
  w.key("book_id").opt_str(book_id);
  w.key("stage").str(stage);
  w.key("message").opt_str(message);
  w.end_object();
  return w.take();
}

}  // namespace library::models
