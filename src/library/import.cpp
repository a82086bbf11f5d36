// The import pipeline: digest, duplicate detection and repair, copy,
// conversion, metadata and cover, book row, progress events.
#include <chrono>
#include <set>
#include <vector>

#include "core/ids.hpp"
#include "db/db.hpp"
#include "library/commands.hpp"
#include "library/book_check.hpp"
#include "library/epub.hpp"
#include "library/files.hpp"
#include "library/import_claim.hpp"
#include "library/import_timings.hpp"
#include "library/kindle.hpp"
#include "library/leftovers.hpp"
#include "library/pdf.hpp"
#include "library/repo.hpp"
#include "library/row_batch.hpp"

namespace library::commands {

namespace {

using models::BookFormat;
using Clock = std::chrono::steady_clock;

struct Stopwatch {
  double* slot;
  Clock::time_point start = Clock::now();
  ~Stopwatch() {
    if (slot != nullptr) *slot += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

class Importer {
 public:
  Importer(const ProgressSink& emit, const fs::path& library_dir, const fs::path& books_dir,
           core::sql::Connection& conn, const std::string& job_id, ImportTimings* timings)
      : emit_(emit), library_dir_(library_dir), books_dir_(books_dir), conn_(conn), job_id_(job_id),
        timings_(timings), rows_(conn) {}

  core::Status import_one(const std::string& path);
  // Commits the book rows written so far.
  core::Status finish() {
    Stopwatch sw{timer(&ImportTimings::database_ms)};
    auto committed = rows_.commit();
    release_committed_claims();
    return committed;
  }
  ImportLists take() { return std::move(lists_); }

 private:
  void event(const char* stage, std::optional<std::string> book_id, std::optional<std::string> message) {
    if (emit_) emit_(models::ImportProgressPayload{job_id_, std::move(book_id), stage, std::move(message)});
  }
  void fail_file(std::optional<std::string> id, const std::string& title, const char* reason, std::string message) {
    lists_.failed.push_back({std::move(id), title, reason, std::move(message)});
  }
  double* timer(double ImportTimings::*field) { return timings_ != nullptr ? &(timings_->*field) : nullptr; }
  // A book's claim is kept until its row is committed, so that an import
  // that claims the id next finds the row.
  void release_committed_claims() {
    if (!rows_.uncommitted()) claims_.clear();
  }

  void repair_duplicate(const std::string& id, BookFormat format, const fs::path& picked);
  // Claims a new book's id. False when the book goes no further: another
  // import holds the claim, the library has the book already (both listed as
  // duplicates) or the claim could not be taken (listed as failed).
  core::Result<bool> claim_new_book(const std::string& id, const std::string& title, BookFormat format,
                                    const fs::path& picked, std::optional<ImportClaim>& claim);
  // Converts a Kindle book's stored copy to the EPUB the row then names,
  // keeping the copy's path for its cover; false when that failed (listed).
  bool convert_kindle(const std::string& id, const std::string& title, models::DbBookRecord& row,
                      std::optional<fs::path>& kindle_copy);
  // The stored book's metadata and cover into its row.
  void read_details(const std::string& id, const std::optional<fs::path>& kindle_copy, models::DbBookRecord& row);
  core::Status commit_rows_before(const fs::path& picked, BookFormat format);
  fs::path cover_png(const std::string& id) const { return library_dir_ / ("books/" + id + "/cover.png"); }
  std::string cover_png_rel(const std::string& id) const { return "books/" + id + "/cover.png"; }

  const ProgressSink& emit_;
  const fs::path& library_dir_;
  const fs::path& books_dir_;
  core::sql::Connection& conn_;
  const std::string& job_id_;
  ImportTimings* timings_;
  std::set<std::string> seen_;
  ImportLists lists_;
  std::vector<ImportClaim> claims_;  // of the books whose rows are not committed yet
  BookRowBatch rows_;                // goes first: uncommitted rows are gone before their claims
};

// Files at least this large, and every format that is converted or
// rendered, take long enough that the write lock is not kept through them.
constexpr std::uintmax_t kSlowFileBytes = 8u << 20;

core::Status Importer::commit_rows_before(const fs::path& picked, BookFormat format) {
  Stopwatch sw{timer(&ImportTimings::database_ms)};
  std::error_code ec;
  const auto size = fs::file_size(picked, ec);
  const bool slow = format != BookFormat::Epub || (!ec && size >= kSlowFileBytes);
  auto committed = slow ? rows_.commit() : rows_.commit_if_due();
  release_committed_claims();
  return committed;
}

void Importer::repair_duplicate(const std::string& id, BookFormat format, const fs::path& picked) {
  if (format == BookFormat::Epub || !core::is_plain_component(id)) return;
  auto got = repo::get_book(conn_, id);
  if (!got || !*got) return;
  models::DbBookRecord row = **got;
  if (format == BookFormat::Pdf) {
    if (!file_is_missing(library_dir_, row.cover_rel_path) && !pdf_cover_needs_refresh(row.metadata)) return;
    auto md = pdf::read_pdf(library_dir_ / row.rel_path, cover_png(id));
    if (!md) return;
    row.metadata = md->to_json();
    if (md->title) row.title = *md->title;
    row.author = md->author;
    if (!file_is_missing(library_dir_, cover_png_rel(id))) row.cover_rel_path = cover_png_rel(id);
    row.updated_at = db::now_ms();
    (void)repo::upsert_book(conn_, row);
    return;
  }
  // MOBI and AZW3: look for a cover when the stored one is gone.
  if (!file_is_missing(library_dir_, row.cover_rel_path)) return;
  std::optional<epub::Cover> cover;
  if (auto c = epub::read_cover(library_dir_ / row.rel_path); c && *c) cover = std::move(**c);
  if (!cover) {
    const fs::path kindle = library_dir_ / ("books/" + id + "/original." + std::string(format.as_str()));
    if (auto c = extract_cover(kindle); c && *c) cover = std::move(**c);
  }
  if (!cover) {
    if (auto c = extract_cover(picked); c && *c) cover = std::move(**c);
  }
  if (!cover) return;
  auto written = write_cover(library_dir_, id, cover->bytes, cover->extension);
  if (!written) return;
  row.cover_rel_path = *written;
  row.updated_at = db::now_ms();
  (void)repo::upsert_book(conn_, row);
}

core::Result<bool> Importer::claim_new_book(const std::string& id, const std::string& title, BookFormat format,
                                            const fs::path& picked, std::optional<ImportClaim>& claim) {
  // Claimed before the duplicate check: an import of the same file running
  // at the same time either holds the claim (a duplicate now) or has
  // committed the book's row (a duplicate by the check).
  if (core::is_plain_component(id)) {
    auto taken = ImportClaim::take(books_dir_, id);
    if (!taken) {
      fail_file(id, title, "io", taken.error());
      return false;
    }
    if (!*taken) {
      event("duplicate", id, title);
      lists_.duplicates.push_back({id, title});
      return false;
    }
    claim.emplace(std::move(**taken));
    remove_stale_part_files(books_dir_ / id);
  }
  Stopwatch sw{timer(&ImportTimings::database_ms)};
  auto exists = repo::book_exists(conn_, id);
  if (!exists) return core::fail(exists.error());
  if (*exists) {
    repair_duplicate(id, format, picked);
    event("duplicate", id, title);
    lists_.duplicates.push_back({id, title});
    return false;
  }
  return true;
}

bool Importer::convert_kindle(const std::string& id, const std::string& title, models::DbBookRecord& row,
                              std::optional<fs::path>& kindle_copy) {
  event("convert", id, title);
  // Converted from the stored copy, never from the picked file.
  const fs::path copy = library_dir_ / row.rel_path;
  const std::string epub_rel = "books/" + id + "/original.epub";
  const fs::path out = library_dir_ / epub_rel;
  if (auto r = convert_to_epub(copy, out); !r) {
    std::error_code ec;
    fs::remove(out, ec);
    fail_file(id, title, classify_convert_error(r.error()).c_str(), r.error());
    return false;
  }
  std::error_code ec;
  auto size = fs::file_size(out, ec);
  if (ec) {
    fail_file(id, title, "io", ec.message());
    return false;
  }
  kindle_copy = copy;
  row.rel_path = epub_rel;
  row.size = static_cast<int64_t>(size);
  row.format = BookFormat::Epub;
  return true;
}

void Importer::read_details(const std::string& id, const std::optional<fs::path>& kindle_copy,
                            models::DbBookRecord& row) {
  const fs::path stored = library_dir_ / row.rel_path;
  if (row.format == BookFormat::Epub) {
    Stopwatch sw{timer(&ImportTimings::metadata_ms)};
    if (auto md = epub::read_metadata(stored)) {
      row.metadata = md->to_json();
      if (md->title) row.title = *md->title;
      row.author = md->author;
    }
    event("cover", id, std::nullopt);
    std::optional<epub::Cover> cover;
    if (auto c = epub::read_cover(stored); c && *c) cover = std::move(**c);
    if (!cover && kindle_copy) {
      if (auto c = extract_cover(*kindle_copy); c && *c) cover = std::move(**c);
    }
    if (cover) {
      if (auto w = write_cover(library_dir_, id, cover->bytes, cover->extension)) row.cover_rel_path = *w;
    }
  } else {
    event("parse", id, std::nullopt);
    Stopwatch sw{timer(&ImportTimings::metadata_ms)};
    if (auto md = pdf::read_pdf(stored, cover_png(id))) {
      row.metadata = md->to_json();
      if (md->title) row.title = *md->title;
      row.author = md->author;
      if (!file_is_missing(library_dir_, cover_png_rel(id))) row.cover_rel_path = cover_png_rel(id);
    }
  }
}

core::Status Importer::import_one(const std::string& path) {
  const std::string title = file_name_title(path);
  // A file refused for its name still counts as started: the front end
  // shows "n of m" from the first event of every file.
  const auto refuse = [&](std::string message) {
    event("unsupported", std::nullopt, title);
    fail_file(std::nullopt, title, "unsupported", std::move(message));
    return core::Status{};
  };
  const auto ext = lowercase_extension(path);
  if (!ext) return refuse("Missing file extension");
  const auto format = BookFormat::from_extension(*ext);
  if (!format) return refuse("Unsupported format: ." + *ext);
  const int64_t now = db::now_ms();
  const fs::path picked(path);
  if (auto r = commit_rows_before(picked, *format); !r) return core::fail(r.error());

  event("hash", std::nullopt, title);
  // The digest is taken while the file is copied into the books folder; a
  // duplicate's copy is removed when `staged` goes away.
  std::optional<StagedOriginal> staged;
  {
    Stopwatch sw{timer(&ImportTimings::digest_ms)};
    auto copied = StagedOriginal::copy_and_digest(books_dir_, picked);
    if (!copied) {
      fail_file(std::nullopt, title, "io", copied.error());
      return {};
    }
    staged.emplace(std::move(*copied));
  }
  const std::string id = staged->id();
  if (!seen_.insert(id).second) {
    lists_.duplicates.push_back({id, title});
    return {};
  }
  std::optional<ImportClaim> claim;
  auto claimed = claim_new_book(id, title, *format, picked, claim);
  if (!claimed) return core::fail(claimed.error());
  if (!*claimed) return {};

  // A file of a known format whose content cannot be read is damaged or cut
  // short, not of another format.
  if (auto readable = check_readable_book(picked, *format); !readable) {
    fail_file(id, title, "damaged", readable.error());
    return {};
  }

  event("copy", id, title);
  models::DbBookRecord row;
  row.id = id;
  row.title = title;
  row.format = *format;
  row.created_at = now;
  row.updated_at = now;
  {
    Stopwatch sw{timer(&ImportTimings::copy_ms)};
    auto copied = staged->place(library_dir_, books_dir_, *format);
    if (!copied) {
      if (core::is_plain_component(id)) remove_if_empty(books_dir_ / id);
      fail_file(id, title, "io", copied.error());
      return {};
    }
    row.rel_path = copied->first;
    row.size = copied->second;
  }

  std::optional<fs::path> kindle_copy;
  if ((*format == BookFormat::Mobi || *format == BookFormat::Azw3) && !convert_kindle(id, title, row, kindle_copy)) {
    return {};
  }
  read_details(id, kindle_copy, row);

  {
    Stopwatch sw{timer(&ImportTimings::database_ms)};
    auto written = rows_.write(row);
    if (!written) return core::fail(std::move(written).error());
    if (*written) {
      fail_file(id, title, "io", std::move(**written));
      return {};
    }
  }
  if (claim) claims_.push_back(std::move(*claim));
  event("done", id, std::nullopt);
  lists_.accepted.push_back(to_book_record(library_dir_, row));
  return {};
}

}  // namespace

core::Result<ImportLists> import_books(const ProgressSink& emit, const fs::path& library_dir,
                                       const fs::path& books_dir, const fs::path& db_path,
                                       const std::vector<std::string>& paths, const std::string& job_id,
                                       ImportTimings* timings) {
  if (auto r = ensure_dir(books_dir); !r) return core::fail(r.error());
  // Copies staged by imports that were killed before they finished.
  remove_stale_part_files(books_dir);
  auto conn = db::init_and_open(db_path);
  if (!conn) return core::fail(conn.error());
  Importer importer(emit, library_dir, books_dir, *conn, job_id, timings);
  for (const auto& p : paths) {
    if (auto r = importer.import_one(p); !r) {
      // The rows written before the failure are kept.
      (void)importer.finish();
      return core::fail(r.error());
    }
  }
  if (auto r = importer.finish(); !r) return core::fail(r.error());
  return importer.take();
}

}  // namespace library::commands
