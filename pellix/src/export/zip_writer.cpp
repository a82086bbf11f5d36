#include "export/zip_writer.hpp"

#include <zip.h>

namespace pellix::export_ {

namespace {
constexpr zip_uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTime = 0;

Error archive_error(const char* what, zip_error_t* e) {
  return Error::other(std::string(what) + ": " + zip_error_strerror(e));
}
}  // namespace

ZipWriter::ZipWriter() {
  zip_error_t err;
  zip_error_init(&err);
  source_ = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!source_) {
    create_error_ = archive_error("cannot create archive", &err).message;
    zip_error_fini(&err);
    return;
  }
  zip_source_keep(source_);  // the archive's bytes outlive zip_close
  archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &err);
  if (!archive_) {
    create_error_ = archive_error("cannot create archive", &err).message;
    zip_error_fini(&err);
    return;
  }
  zip_error_fini(&err);
  ok_ = true;
}

ZipWriter::~ZipWriter() {
  if (archive_) zip_discard(archive_);
  if (source_) zip_source_free(source_);
}

Status ZipWriter::add(std::string_view name, std::string data, bool deflate, std::uint32_t level) {
  texts_.push_back(std::move(data));
  return add_buffer(name, texts_.back().data(), texts_.back().size(), deflate, level);
}

Status ZipWriter::add(std::string_view name, Bytes data, bool deflate, std::uint32_t level) {
  blobs_.push_back(std::move(data));
  return add_buffer(name, blobs_.back().data(), blobs_.back().size(), deflate, level);
}

Status ZipWriter::add_buffer(std::string_view name, const void* data, std::size_t size, bool deflate,
                             std::uint32_t level) {
  if (!ok_ || !archive_) return status();
  zip_source_t* s = zip_source_buffer(archive_, data, size, 0);
  if (!s) return std::unexpected(archive_error("cannot add entry", zip_get_error(archive_)));
  std::string n(name);
  zip_int64_t idx = zip_file_add(archive_, n.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(s);
    return std::unexpected(archive_error(("cannot add entry " + n).c_str(), zip_get_error(archive_)));
  }
  auto u = static_cast<zip_uint64_t>(idx);
  int rc = deflate ? zip_set_file_compression(archive_, u, ZIP_CM_DEFLATE, level)
                   : zip_set_file_compression(archive_, u, ZIP_CM_STORE, 0);
  if (rc != 0)
    return std::unexpected(archive_error(("cannot set compression of " + n).c_str(), zip_get_error(archive_)));
  if (zip_file_set_dostime(archive_, u, kDosTime, kDosDate, 0) != 0)
    return std::unexpected(archive_error(("cannot set time of " + n).c_str(), zip_get_error(archive_)));
  return {};
}

Status ZipWriter::finish(std::ostream& sink) {
  if (!ok_ || !archive_) return status();
  if (zip_close(archive_) != 0)
    return std::unexpected(archive_error("cannot write archive", zip_get_error(archive_)));
  archive_ = nullptr;
  texts_.clear();
  blobs_.clear();
  if (zip_source_open(source_) != 0)
    return std::unexpected(archive_error("cannot read archive", zip_source_error(source_)));
  char buf[1 << 16];
  zip_int64_t n;
  while ((n = zip_source_read(source_, buf, sizeof buf)) > 0) {
    sink.write(buf, static_cast<std::streamsize>(n));
    if (!sink) {
      zip_source_close(source_);
      return std::unexpected(Error{ErrorKind::Os, "cannot write the EPUB file", std::make_error_code(std::errc::io_error)});
    }
  }
  zip_source_close(source_);
  if (n < 0) return std::unexpected(archive_error("cannot read archive", zip_source_error(source_)));
  sink.flush();
  if (!sink)
    return std::unexpected(Error{ErrorKind::Os, "cannot write the EPUB file", std::make_error_code(std::errc::io_error)});
  return {};
}

}  // namespace pellix::export_
