// The steps that take a book file's MD5 digest (its id): the digest alone,
// and the copies into the library that are digested as they are written.
// Part of the large-library module (src/extras), with the import that uses
// them: the command-line tool and the tool servers start without the digest
// library.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/fd.hpp"
#include "core/ids.hpp"
#include "core/temp_stamp.hpp"
#include "library/block_writer.hpp"
#include "library/files.hpp"

namespace library::commands {

namespace {

std::string errno_text() { return std::strerror(errno); }

// The copy's blocks: up to 1 MiB, no larger than a small file needs (a small
// book is read in one block, with no megabytes of buffers to set up).
constexpr size_t kMinBlock = size_t{64} << 10;
constexpr size_t kMaxBlock = size_t{1} << 20;
size_t block_size_for(const struct stat& info) {
  const size_t size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  return std::clamp(size, kMinBlock, kMaxBlock);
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

}  // namespace

core::Result<std::string> file_md5_hex(const fs::path& path) {
  auto f = open_for_one_pass(path);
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

StagedOriginal::StagedOriginal(StagedOriginal&& o) noexcept
    : temp_(std::exchange(o.temp_, {})), id_(std::move(o.id_)), copy_error_(std::move(o.copy_error_)) {}

StagedOriginal::~StagedOriginal() {
  if (temp_.empty()) return;
  std::error_code ec;
  fs::remove(temp_, ec);
}

core::Result<StagedOriginal> StagedOriginal::copy_and_digest(const fs::path& books_dir, const fs::path& source) {
  auto in = open_for_one_pass(source);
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
    BlockWriter writer(out.get(), block_size_for(in->info), 4);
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
