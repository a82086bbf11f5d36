/*
 * Collects a book's chunks over several calls and turns them into an index at the end. stage_begin
 * clears earlier stage files and writes a fresh meta. stage_append adds one text line and one run
 * of floats per chunk, then raises the meta's count. stage_commit checks both files against the
 * meta, hands the data to replace_book_index and removes the stage files. The meta is the state
 * shared between calls, so append and commit fail without it, and position alone ties a text line
 * to its floats.
 */
#include "vector/stage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "core/fd.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "vector/file_out.hpp"
#include "vector/repo.hpp"

namespace vector {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run straight after the failing call, before another call can overwrite
// the value.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// The whole file; the I/O error text on failure.
core::Result<std::string> read_file(const fs::path& p) {
  core::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(errno_text());
  return core::read_to_end(fd);
}

// Exactly `n` floats from the file at `p`, read straight into one buffer.
// Absent when the file holds more or fewer bytes than that (it changed since
// its size was taken); the I/O error text on failure.
core::Result<std::optional<std::unique_ptr<float[]>>> read_floats(const fs::path& p, size_t n) {
  core::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(errno_text());
  std::unique_ptr<float[]> out(new float[n]);  // left uninitialised: every byte is read over
  auto* dst = reinterpret_cast<char*>(out.get());
  const size_t want = n * sizeof(float);
  size_t got = 0;
  // With n = 2, want is 8 bytes. Once 8 have arrived, a one-byte probe follows: 0 means the file
  // ends exactly there, 1 means it is longer. A 0 before that means it is shorter. A partial read
  // just advances got, and an interrupted one is repeated with got unchanged.
  for (;;) {
    char probe;
    const bool full = got == want;
    ssize_t r = full ? ::read(fd.get(), &probe, 1) : ::read(fd.get(), dst + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return core::fail(errno_text());
    if (full && r == 0) return std::optional<std::unique_ptr<float[]>>(std::move(out));
    if (r == 0 || full) return std::optional<std::unique_ptr<float[]>>();
    got += static_cast<size_t>(r);
  }
}

core::Result<VectorStageMeta> read_meta(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return core::fail(text.error());
  if (!core::text::is_valid_utf8(*text)) return core::fail("stream did not contain valid UTF-8");
  auto json = core::json::parse(*text);
  if (!json) return core::fail(json.error());
  return VectorStageMeta::from_json(*json);
}

// Writes the meta under a temporary name and renames it over the old one.
core::Status write_meta(const fs::path& p, const VectorStageMeta& meta) {
  // The temporary file sits in the same folder as the target, so the rename replaces the old meta
  // in one step and a reader finds either the old or the new one. The uuid keeps two writers from
  // sharing a name.
  const fs::path tmp = p.string() + ".tmp-" + core::new_uuid_v4();
  const std::string text = meta.to_json();
  auto out = FileOut::create_new(tmp);
  if (!out) return core::fail(out.error());
  out->write(text.data(), text.size());
  std::error_code ec;
  if (auto s = out->finish(); !s) {
    fs::remove(tmp, ec);
    return s;
  }
  fs::rename(tmp, p, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return core::fail(ec.message());
  }
  return {};
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

core::Result<StagePaths> stage_paths(const fs::path& vectors_dir, const std::string& book_id) {
  // The stage functions get their paths here, so this check stands between a book id and each
  // stage file name.
  if (!core::is_safe_file_id(book_id)) return core::fail("invalid_book_id");
  return StagePaths{vectors_dir / (book_id + ".stage.meta.json"), vectors_dir / (book_id + ".stage.chunks.jsonl"),
                    vectors_dir / (book_id + ".stage.vectors.f32")};
}

core::Status stage_begin(const core::AppState& state, const VectorStageBeginArgs& args) {
  auto paths = stage_paths(state.vectors_dir, args.book_id);
  if (!paths) return core::fail(paths.error());
  std::error_code ec;
  fs::create_directories(state.vectors_dir, ec);
  if (ec) return core::fail(ec.message());
  const int64_t now = db::now_ms();
  // The meta goes first: once it is gone, append and commit fail, so a clearing cut short here
  // leaves nothing they accept.
  remove_quietly(paths->meta);
  remove_quietly(paths->chunks);
  remove_quietly(paths->vectors);
  VectorStageMeta meta{args.book_id, args.embedding_model_id, args.dim, 0, now};
  return write_meta(paths->meta, meta);
}

core::Result<int64_t> stage_append(const core::AppState& state, const VectorStageAppendArgs& args) {
  // An empty batch returns 0, not the count so far, and does not look at the stage at all.
  if (args.chunks.empty()) return int64_t{0};
  auto paths = stage_paths(state.vectors_dir, args.book_id);
  if (!paths) return core::fail(paths.error());
  const int64_t now = db::now_ms();
  auto meta = read_meta(paths->meta);
  if (!meta) return core::fail(meta.error());
  // The batch must repeat the dim and model given at begin, so vectors of different models or
  // lengths cannot mix in one stage.
  if (meta->dim != args.dim) return core::fail("dim_mismatch");
  if (meta->embedding_model_id != args.embedding_model_id) return core::fail("embedding_model_mismatch");
  if (meta->dim < 1) return core::fail("invalid_dim");
  // The whole batch is checked before anything is written.
  for (const auto& c : args.chunks) {
    if (c.vector.size() != static_cast<size_t>(meta->dim)) return core::fail("dim_mismatch");
  }
  // The new total is worked out before writing, so a sum beyond int64 stops the batch with both
  // files unchanged.
  int64_t new_count = 0;
  if (__builtin_add_overflow(meta->chunk_count, static_cast<int64_t>(args.chunks.size()), &new_count))
    return core::fail("stage_chunk_count_mismatch");

  auto lines = FileOut::open_append(paths->chunks);
  if (!lines) return core::fail(lines.error());
  auto floats = FileOut::open_append(paths->vectors);
  if (!floats) return core::fail(floats.error());
  for (const auto& c : args.chunks) {
    VectorStageChunkLine line{c.cfi, c.chapter_key, c.chapter_title, c.page, c.text, c.text_hash};
    std::string text = line.to_json();
    text.push_back('\n');
    lines->write(text.data(), text.size());
    // The floats go out as raw bytes without a separator. A chunk of dim 3 adds 12 bytes, and the
    // size check in stage_commit counts on that.
    floats->write(c.vector.data(), c.vector.size() * sizeof(float));
  }
  if (auto r = lines->finish(); !r) return core::fail(r.error());
  if (auto r = floats->finish(); !r) return core::fail(r.error());

  // The count is raised only after both files have finished. If a write fails, the meta keeps the
  // old total, and surplus lines then make stage_commit refuse the stage.
  meta->chunk_count = new_count;
  meta->updated_at = now;
  if (auto r = write_meta(paths->meta, *meta); !r) return core::fail(r.error());
  return new_count;
}

core::Result<VectorIndexStateDto> stage_commit(const core::AppState& state, const VectorStageCommitArgs& args) {
  auto conn = db::init_and_open(state.db_path);
  if (!conn) return core::fail(conn.error());
  const int64_t now = db::now_ms();
  auto paths = stage_paths(state.vectors_dir, args.book_id);
  if (!paths) return core::fail(paths.error());
  auto meta = read_meta(paths->meta);
  if (!meta) return core::fail(meta.error());
  if (meta->dim < 1) return core::fail("invalid_dim");
  if (meta->chunk_count < 1) return core::fail("empty_chunks");

  auto text = read_file(paths->chunks);
  if (!text) return core::fail(text.error());
  std::vector<VectorStageChunkLine> lines;
  std::string_view rest = *text;
  // Lines may end in \n or \r\n, and the last may lack its newline: find then gives npos, substr
  // takes the remainder and rest becomes empty, which ends the loop. Blank lines are skipped and
  // do not count as chunks.
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!core::text::is_valid_utf8(line)) return core::fail("stream did not contain valid UTF-8");
    if (core::text::trim_white_space(line).empty()) continue;
    auto json = core::json::parse(line);
    if (!json) return core::fail(json.error());
    auto rec = VectorStageChunkLine::from_json(*json);
    if (!rec) return core::fail(rec.error());
    lines.push_back(std::move(*rec));
  }
  text->clear();
  // A lost or surplus line would shift later chunks onto the wrong floats, so the number of lines
  // must equal the meta's count.
  if (static_cast<int64_t>(lines.size()) != meta->chunk_count) return core::fail("stage_chunk_count_mismatch");

  // Sizes are checked before the vector file is read.
  std::error_code ec;
  const auto bytes = fs::file_size(paths->vectors, ec);
  if (ec) return core::fail(ec.message());
  if (bytes % 4 != 0) return core::fail("stage_vectors_corrupt");
  // A dim of 3 with 2 chunks needs 6 floats, so 24 bytes. The product is checked for overflow
  // because a wrapped value could match a wrong file size.
  uint64_t want = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(meta->dim), static_cast<uint64_t>(meta->chunk_count), &want) ||
      bytes / 4 != want)
    return core::fail("stage_vectors_count_mismatch");
  auto raw = read_floats(paths->vectors, static_cast<size_t>(want));
  if (!raw) return core::fail(raw.error());
  if (!*raw) return core::fail("stage_vectors_count_mismatch");
  // raw owns the floats and the spans below point into it, so it must live until
  // replace_book_index returns.
  const float* floats = raw->value().get();

  VectorReplaceBookIndexArgs rec;
  rec.book_id = meta->book_id;
  rec.embedding_model_id = meta->embedding_model_id;
  rec.dim = meta->dim;
  rec.chunks.reserve(lines.size());
  const size_t dim = static_cast<size_t>(meta->dim);
  // Chunk i's vector is the i-th run of dim floats, read in place.
  std::vector<std::span<const float>> vectors(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    VectorChunkInput c;
    c.chapter_key = std::move(lines[i].chapter_key);
    c.chapter_title = std::move(lines[i].chapter_title);
    c.cfi = std::move(lines[i].cfi);
    c.page = lines[i].page;
    c.text = std::move(lines[i].text);
    c.text_hash = std::move(lines[i].text_hash);
    // With dim 3, chunk 2 covers floats 6 to 8. The count and size checks above ensure that the
    // last run ends exactly at the end of the buffer.
    vectors[i] = std::span<const float>(floats + i * dim, dim);
    rec.chunks.push_back(std::move(c));
  }

  // A failure here is recorded in the state row, while the checks above only return their error.
  // The stage files stay in place on failure, so the commit can be called again without a new
  // upload.
  auto done = repo::replace_book_index(*conn, state.vectors_dir, rec, vectors, now);
  if (!done) {
    (void)repo::mark_failed(*conn, meta->book_id, meta->embedding_model_id, meta->dim,
                            repo::error_record(done.error()), now);
    return core::fail(done.error());
  }
  remove_quietly(paths->meta);
  remove_quietly(paths->chunks);
  remove_quietly(paths->vectors);
  return done;
}

}  // namespace vector
