/*
 * Unpacks an archive held in memory through libzip, with its consistency checks on, into plain
 * structs that tests can compare, and finds one of them by name.
 */
#pragma once
// Reads back an archive the writer produced.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pellix_test {

struct ZipEntry {
  std::string name;
  std::string data;
  int method = 0;
  std::uint16_t dos_time = 0, dos_date = 0;
};

inline std::vector<ZipEntry> read_zip(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer; it reads straight from bytes, which must stay alive
  // until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (!za) {
    // Opening takes over the source only when it succeeds, so after a failure it still has to be
    // freed here.
    if (src) zip_source_free(src);
    std::string m = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw std::runtime_error("not a ZIP archive: " + m);
  }
  std::vector<ZipEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    e.data.resize(st.size);
    if (f) {
      zip_fread(f, e.data.data(), st.size);
      zip_fclose(f);
    }
    zip_uint8_t opsys;
    zip_uint32_t attr;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr);
    // The DOS date and time come from the local header's mtime.
    struct tm* t = std::localtime(&st.mtime);
    // DOS dates count years from 1980 and months from 1, so 1 January 1980 gives (0 << 9) | (1 <<
    // 5) | 1 = 0x21. Times keep seconds in steps of two.
    e.dos_date = static_cast<std::uint16_t>(((t->tm_year - 80) << 9) | ((t->tm_mon + 1) << 5) | t->tm_mday);
    e.dos_time = static_cast<std::uint16_t>((t->tm_hour << 11) | (t->tm_min << 5) | (t->tm_sec / 2));
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

// The pointer leads into the given vector and is valid only while that is alive and unchanged. The
// first match wins, and an absent name gives null.
inline const ZipEntry* find_entry(const std::vector<ZipEntry>& es, std::string_view name) {
  for (const auto& e : es)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace pellix_test
