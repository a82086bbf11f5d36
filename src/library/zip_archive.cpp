#include "library/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace library {

namespace {

struct ZipFile {
  zip_file_t* f = nullptr;
  ~ZipFile() {
    if (f != nullptr) zip_fclose(f);
  }
};

}  // namespace

core::Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  // Opened by descriptor so that a FIFO or device never blocks the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return core::fail(std::strerror(errno));
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::fail("not a regular file");
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  int err = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (z == nullptr) {
    ::close(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return core::fail(msg);
  }
  return ZipArchive(z);
}

ZipArchive::ZipArchive(ZipArchive&& o) noexcept : zip_(std::exchange(o.zip_, nullptr)) {}

ZipArchive::~ZipArchive() {
  if (zip_ != nullptr) zip_discard(zip_);
}

std::optional<zip_uint64_t> ZipArchive::locate(const std::string& name) const {
  zip_int64_t i = zip_name_locate(zip_, name.c_str(), ZIP_FL_ENC_RAW);
  if (i < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(i);
}

core::Result<zip_uint64_t> ZipArchive::size_of(zip_uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, index, 0, &st) != 0) return core::fail(zip_strerror(zip_));
  if ((st.valid & ZIP_STAT_SIZE) == 0) return core::fail("entry size unknown");
  return st.size;
}

core::Result<std::string> ZipArchive::read(zip_uint64_t index, size_t max_bytes) const {
  auto declared = size_of(index);
  if (!declared) return core::fail(declared.error());
  if (*declared > max_bytes) return core::fail("entry exceeds the size limit");
  ZipFile f{zip_fopen_index(zip_, index, 0)};
  if (f.f == nullptr) return core::fail(zip_strerror(zip_));
  std::string out;
  out.resize(static_cast<size_t>(*declared));
  size_t got = 0;
  // The declared size is not trusted: read until the end, within the cap.
  while (true) {
    if (got == out.size()) {
      if (out.size() > max_bytes) return core::fail("entry exceeds the size limit");
      out.resize(std::min(max_bytes + 1, out.size() + 65536));
    }
    zip_int64_t n = zip_fread(f.f, out.data() + got, out.size() - got);
    if (n < 0) return core::fail(zip_file_strerror(f.f));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > max_bytes) return core::fail("entry exceeds the size limit");
  out.resize(got);
  return out;
}

core::Result<std::string> ZipArchive::read_named(const std::string& name, size_t max_bytes) const {
  auto i = locate(name);
  if (!i) return core::fail("No such file: " + name);
  return read(*i, max_bytes);
}

bool is_contained_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string_view seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<std::string> resolve_entry_name(std::string_view folder, std::string_view reference) {
  const std::string joined = std::string(folder) + std::string(reference);
  std::vector<std::string_view> kept;
  const std::string_view path = joined;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    if (seg == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (seg != ".") {
      kept.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out.append(kept[i]);
  }
  return out;
}

}  // namespace library
