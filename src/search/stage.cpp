/*
 * Stages a book's chunks in a JSON-lines file and then feeds them to the index. Nothing about an
 * upload is kept in memory: each call builds the path again from the book and upload ids, so the
 * same pair has to come every time. begin creates the file, append only opens one that exists, and
 * commit removes it, which is what ends the upload. write_line and parse_lines have to agree on
 * the record format.
 */
#include "search/stage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/child_process.hpp"
#include "core/fd.hpp"
#include "core/ids.hpp"
#include "db/db.hpp"
#include "search/repo_index.hpp"

namespace search::stage {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMissing = "search_stage_missing";
constexpr const char* kTooLarge = "search_stage_too_large";

// read_stage compares this text with the error of core::open_regular to recognise a file that is
// not there.
std::string errno_text(int err) { return std::strerror(err); }

// The upload's file: "{book}.{upload}.jsonl", one chunk per line.
core::Result<fs::path> stage_file(const core::AppState& state, const std::string& book_id,
                                  const std::string& upload_id) {
  // Both ids go into a path, so they are checked before the join; a slash in one could name a file
  // outside the stage folder.
  if (!core::is_safe_file_id(book_id)) return core::fail("invalid_book_id");
  if (!core::is_safe_file_id(upload_id)) return core::fail("invalid_upload_id");
  return stage_dir(state) / (book_id + "." + upload_id + ".jsonl");
}

// Removes the staged uploads nothing has written to for a while.
void sweep_abandoned(const fs::path& dir) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - kAbandonedAfter;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code item;
    if (!it->is_regular_file(item) || it->path().extension() != ".jsonl") continue;
    auto written = it->last_write_time(item);
    // On an error last_write_time gives the minimum time, which would pass for very old, hence the
    // test of item first.
    if (!item && written < cutoff) fs::remove(it->path(), item);
  }
}

// Absent fields are left out. JSON escapes a line feed inside a string, so the one added at the
// end is the only one in the record.
void write_line(std::string& out, const SearchChunkInput& c) {
  core::json::Writer w;
  w.begin_object();
  if (c.chapter_key) w.key("chapterKey").str(*c.chapter_key);
  if (c.chapter_title) w.key("chapterTitle").str(*c.chapter_title);
  if (c.cfi) w.key("cfi").str(*c.cfi);
  if (c.page) w.key("page").i64(*c.page);
  w.key("text").str(c.text);
  w.end_object();
  out += w.text();
  out.push_back('\n');
}

// The whole staged file; "search_stage_missing" when there is none.
core::Result<std::string> read_stage(const fs::path& file) {
  auto opened = core::open_regular(file);
  if (!opened) return core::fail(opened.error() == errno_text(ENOENT) ? std::string(kMissing) : opened.error());
  const auto size = static_cast<uintmax_t>(opened->info.st_size);
  if (size > kMaxStageBytes) return core::fail(kTooLarge);
  return core::read_to_end(opened->fd, static_cast<size_t>(size));
}

core::Result<std::vector<SearchChunkInput>> parse_lines(std::string_view text) {
  std::vector<SearchChunkInput> chunks;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Every line ends with a line feed: anything after the last one is a
    // write that never finished.
    if (nl == std::string_view::npos) return core::fail("search_stage_corrupt");
    auto json = core::json::parse(text.substr(0, nl));
    if (!json) return core::fail(json.error());
    auto chunk = SearchChunkInput::from_json(*json);
    if (!chunk) return core::fail(chunk.error());
    chunks.push_back(std::move(*chunk));
    text.remove_prefix(nl + 1);
  }
  return chunks;
}

}  // namespace

fs::path stage_dir(const core::AppState& state) { return state.library_dir / "search_stage"; }

core::Result<std::string> begin(const core::AppState& state, const SearchStageBeginArgs& args) {
  std::string upload_id = core::new_uuid_v4();
  auto file = stage_file(state, args.book_id, upload_id);
  if (!file) return core::fail(file.error());
  std::error_code ec;
  fs::create_directories(stage_dir(state), ec);
  if (ec) return core::fail(ec.message());
  sweep_abandoned(stage_dir(state));
  // O_EXCL refuses a name already taken. The descriptor closes on return and leaves an empty file,
  // which commit would read as zero chunks.
  core::Fd fd(::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return core::fail(errno_text(errno));
  return upload_id;
}

core::Status append(const core::AppState& state, const SearchStageAppendArgs& args) {
  auto file = stage_file(state, args.book_id, args.upload_id);
  if (!file) return core::fail(file.error());
  size_t text_bytes = 0;
  for (const auto& c : args.chunks) text_bytes += c.text.size();
  if (text_bytes > kMaxPartTextBytes) return core::fail("search_stage_part_too_large");
  std::string lines;
  lines.reserve(text_bytes + args.chunks.size() * 128);
  for (const auto& c : args.chunks) write_line(lines, c);

  // Never created here: an upload that ended stays ended.
  core::Fd fd(::open(file->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) return core::fail(errno == ENOENT ? std::string(kMissing) : errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(errno_text(errno));
  const auto size = static_cast<uintmax_t>(st.st_size);
  // The size is tested before the subtraction, which would wrap around in unsigned arithmetic if
  // the file were over the limit. With 255 MiB staged, 2 MiB of lines fail, as only 1 MiB is left.
  if (size > kMaxStageBytes || lines.size() > kMaxStageBytes - size) return core::fail(kTooLarge);
  if (auto written = core::proc::write_all(fd.get(), lines); !written) {
    // Cut back to the size before the call, so no part of it stays.
    (void)::ftruncate(fd.get(), static_cast<off_t>(size));
    return written;
  }
  return {};
}

core::Result<SearchIndexStateDto> commit(const core::AppState& state, const SearchStageCommitArgs& args) {
  auto file = stage_file(state, args.book_id, args.upload_id);
  if (!file) return core::fail(file.error());
  auto text = read_stage(*file);
  // With the file removed before the parsing and the database work, a second commit of the same
  // upload gets search_stage_missing even when this one fails later.
  if (text || text.error() != kMissing) {
    std::error_code ec;
    fs::remove(*file, ec);
  }
  if (!text) return core::fail(text.error());
  auto chunks = parse_lines(*text);
  if (!chunks) return core::fail(chunks.error());
  // The raw text can reach 256 MiB, so its memory is given up before the index is replaced; clear
  // alone would keep the capacity.
  text->clear();
  text->shrink_to_fit();
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(std::move(conn).error());
  return repo::replace_book_index(*conn, args.book_id, args.format, args.index_version, *chunks, db::now_ms());
}

}  // namespace search::stage
