#include "library/files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/fd.hpp"
#include "core/ids.hpp"
#include "core/temp_stamp.hpp"
#include "core/text.hpp"
#include "library/block_writer.hpp"

namespace library::commands {

namespace {

std::string errno_text() { return std::strerror(errno); }

// Opens a regular file for reading, refused before a read could block on
// anything else, for one pass from start to end.
core::Result<core::RegularFile> open_regular(const fs::path& path) {
  auto f = core::open_regular(path);
#ifdef POSIX_FADV_SEQUENTIAL
  if (f) posix_fadvise(f->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return f;
}

struct Md5 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Md5() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(ctx); }
  void update(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
      out.push_back(digits[d[i] >> 4]);
      out.push_back(digits[d[i] & 15]);
    }
    return out;
  }
};

core::Status write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return core::fail(errno_text());
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

fs::path temp_sibling(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + "." + core::new_temp_stamp() + ".part");
}

}  // namespace

core::Status ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(ec.message());
  return {};
}

core::Result<std::string> file_md5_hex(const fs::path& path) {
  auto f = open_regular(path);
  if (!f) return core::fail(f.error());
  Md5 md5;
  std::vector<char> buf(32768);
  while (true) {
    ssize_t n = ::read(f->fd.get(), buf.data(), buf.size());
    if (n < 0) return core::fail(errno_text());
    if (n == 0) break;
    md5.update(buf.data(), static_cast<size_t>(n));
  }
  return md5.hex();
}

std::optional<std::string> lowercase_extension(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return core::text::ascii_lower(name.substr(dot + 1));
}

std::string file_name_title(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return "Untitled";
  size_t dot = name.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (stem.empty()) return "Untitled";
  return core::text::lossy_utf8(stem);
}

core::Result<std::pair<std::string, int64_t>> copy_original(const fs::path& library_dir, const fs::path& books_dir,
                                                            const fs::path& source, const std::string& id,
                                                            models::BookFormat format) {
  if (!core::is_plain_component(id)) return core::fail("invalid book id: " + id);
  if (auto r = ensure_dir(books_dir / id); !r) return core::fail(r.error());
  const std::string rel = "books/" + id + "/original." + std::string(format.as_str());
  const fs::path target = library_dir / rel;
  const fs::path temp = temp_sibling(target);

  auto in = open_regular(source);
  if (!in) return core::fail(in.error());
  core::Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return core::fail(errno_text());
  auto discard = [&](std::string text) -> core::Result<std::pair<std::string, int64_t>> {
    std::error_code ec;
    fs::remove(temp, ec);
    return core::fail(std::move(text));
  };
  // The copy is digested as it is written: content that changed since the
  // book id was taken must not be stored under that id.
  Md5 md5;
  std::vector<char> buf(1 << 20);
  int64_t size = 0;
  while (true) {
    ssize_t n = ::read(in->fd.get(), buf.data(), buf.size());
    if (n < 0) return discard(errno_text());
    if (n == 0) break;
    md5.update(buf.data(), static_cast<size_t>(n));
    if (auto r = write_all(out.get(), buf.data(), static_cast<size_t>(n)); !r) return discard(r.error());
    size += n;
  }
  if (auto closed = out.close(); !closed) return discard(closed.error());
  if (md5.hex() != id) return discard("the file changed while it was being imported");
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return discard(ec.message());
  auto stored = fs::file_size(target, ec);
  if (ec) return core::fail(ec.message());
  (void)size;
  return std::make_pair(rel, static_cast<int64_t>(stored));
}

bool is_cover_extension(std::string_view ext) {
  const std::string e = core::text::ascii_lower(ext);
  return e == "jpg" || e == "jpeg" || e == "png" || e == "gif" || e == "webp";
}

core::Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path temp = temp_sibling(target);
  {
    core::Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return core::fail(errno_text());
    if (auto r = write_all(out.get(), bytes.data(), bytes.size()); !r) {
      std::error_code ec;
      fs::remove(temp, ec);
      return r;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return core::fail(ec.message());
  }
  return {};
}

core::Result<std::optional<std::string>> write_cover(const fs::path& library_dir, const std::string& id,
                                                     std::string_view bytes, std::string_view ext) {
  const std::string e = core::text::ascii_lower(ext);
  if (!is_cover_extension(e)) return std::optional<std::string>{};
  if (!core::is_plain_component(id)) return core::fail("invalid book id: " + id);
  const std::string rel = "books/" + id + "/cover." + e;
  if (auto r = write_file_atomic(library_dir / rel, bytes); !r) return core::fail(r.error());
  return std::optional<std::string>(rel);
}

bool file_is_missing(const fs::path& library_dir, const std::optional<std::string>& rel_path) {
  if (!rel_path) return true;
  std::error_code ec;
  (void)fs::status(library_dir / *rel_path, ec);
  return static_cast<bool>(ec);
}

std::string classify_convert_error(std::string_view text) {
  const std::string t = core::text::ascii_lower(text);
  if (t.find("drm") != std::string::npos || t.find("encrypted") != std::string::npos ||
      t.find("encryption") != std::string::npos)
    return "drm";
  if (t.find("unsupported") != std::string::npos) return "unsupported";
  return "convert";
}

models::BookRecord to_book_record(const fs::path& library_dir, models::DbBookRecord row) {
  models::BookRecord r{std::move(row), std::nullopt};
  if (r.row.cover_rel_path) {
    // Same result as a path join for the relative paths the import writes,
    // without building a path object per row of a large library.
    const std::string& base = library_dir.native();
    const std::string& rel = *r.row.cover_rel_path;
    std::string joined = rel.starts_with('/') ? rel
                         : base.empty() || base.ends_with('/') ? base + rel
                                                               : base + "/" + rel;
    r.cover_url = core::text::is_valid_utf8(joined) ? std::move(joined) : core::text::lossy_utf8(joined);
  }
  return r;
}

StagedOriginal::StagedOriginal(StagedOriginal&& o) noexcept
    : temp_(std::exchange(o.temp_, {})), id_(std::move(o.id_)), copy_error_(std::move(o.copy_error_)) {}

StagedOriginal::~StagedOriginal() {
  if (temp_.empty()) return;
  std::error_code ec;
  fs::remove(temp_, ec);
}

core::Result<StagedOriginal> StagedOriginal::copy_and_digest(const fs::path& books_dir, const fs::path& source) {
  auto in = open_regular(source);
  if (!in) return core::fail(in.error());
  StagedOriginal staged;
  staged.temp_ = books_dir / (".original." + core::new_temp_stamp() + ".part");
  core::Fd out(::open(staged.temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) {
    staged.copy_error_ = errno_text();
    staged.temp_.clear();
  }
  Md5 md5;
  {
    // Each block is written on the writer's thread while it is digested
    // here: the copy costs no time beyond the digest, and both see the same
    // bytes.
    BlockWriter writer(out.get(), 1 << 20, 4);
    while (true) {
      std::span<char> buf = writer.acquire();
      ssize_t n = ::read(in->fd.get(), buf.data(), buf.size());
      if (n < 0) return core::fail(errno_text());  // the destructor removes the partial copy
      if (n == 0) break;
      writer.submit(static_cast<size_t>(n));
      md5.update(buf.data(), static_cast<size_t>(n));
    }
    if (auto failed = writer.finish(); failed && !staged.copy_error_) staged.copy_error_ = std::move(failed);
  }
  if (out) {
    auto closed = out.close();
    if (!closed && !staged.copy_error_) staged.copy_error_ = closed.error();
  }
  staged.id_ = md5.hex();
  return staged;
}

core::Result<std::pair<std::string, int64_t>> StagedOriginal::place(const fs::path& library_dir,
                                                                    const fs::path& books_dir,
                                                                    models::BookFormat format) {
  if (copy_error_) return core::fail(*copy_error_);
  if (!core::is_plain_component(id_)) return core::fail("invalid book id: " + id_);
  if (auto r = ensure_dir(books_dir / id_); !r) return core::fail(r.error());
  const std::string rel = "books/" + id_ + "/original." + std::string(format.as_str());
  const fs::path target = library_dir / rel;
  std::error_code ec;
  fs::rename(temp_, target, ec);
  if (ec) return core::fail(ec.message());
  temp_.clear();
  auto stored = fs::file_size(target, ec);
  if (ec) return core::fail(ec.message());
  return std::make_pair(rel, static_cast<int64_t>(stored));
}

}  // namespace library::commands
