/*
 * Indexes a ZIP archive from its central directory and reads single entries by position.
 * index_archive locates the directory through find_directory, walks its headers and records where
 * each usable entry's data begins. read_entry and read_entry_capped then need only that map and
 * the same byte source, and inflate the data under a size limit. Counts, sizes and offsets from
 * the archive are compared with fixed limits or the source length along the way, and failures come
 * back as errors.
 */
#include "epub/archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace pellix::import::epub {

namespace {

// ZIP stores its integers with the low byte first; assembling them bytewise works on any host and
// at any alignment.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

Error bad(std::string m) { return Error::invalid_data(std::move(m)); }

struct Directory {
  std::uint64_t count = 0, size = 0, offset = 0;
};

Result<Directory> find_directory(const io::ByteSource& src) {
  std::uint64_t len = src.len();
  if (len < 22) return std::unexpected(bad("Not a ZIP archive: end of central directory not found"));
  // The end record is 22 bytes plus a comment of at most 65,535, so its start must lie within this
  // tail.
  std::uint64_t tail = std::min<std::uint64_t>(len, 22 + 0xFFFF);
  auto buf = src.read_at(len - tail, tail);
  if (!buf) return std::unexpected(std::move(buf.error()));
  const auto& b = *buf;
  if (b.size() < 22) return std::unexpected(bad("Not a ZIP archive: end of central directory not found"));
  std::size_t at = b.size() - 22;
  // Searching backwards picks the signature nearest the end of the file. The start at size minus
  // 22 leaves room for the fixed fields read below.
  for (;; --at) {
    if (u32(&b[at]) == 0x06054b50) break;
    if (at == 0) return std::unexpected(bad("Not a ZIP archive: end of central directory not found"));
  }
  // Turns the buffer position into a file offset: for a 100,000-byte file the tail is 65,557
  // bytes, so position 65,535 means offset 99,978.
  std::uint64_t eocd = len - tail + at;
  const std::uint8_t* e = &b[at];
  if (u16(e + 4) != 0 || u16(e + 6) != 0) return std::unexpected(Error::unsupported("Multi-disk zip archives are not supported"));
  Directory d{u16(e + 10), u32(e + 12), u32(e + 16)};
  // A field of all ones means the real value is in the ZIP64 record. Its locator is the 20 bytes
  // just before the end record, and all three values are then taken from there.
  if (d.count == 0xFFFF || d.size == 0xFFFFFFFF || d.offset == 0xFFFFFFFF) {
    if (eocd < 20) return std::unexpected(bad("ZIP64 locator missing"));
    auto loc = src.read_at(eocd - 20, 20);
    if (!loc) return std::unexpected(std::move(loc.error()));
    if (loc->size() < 20 || u32(loc->data()) != 0x07064b50) return std::unexpected(bad("ZIP64 locator missing"));
    std::uint64_t z = u64(loc->data() + 8);
    auto rec = src.read_at(z, 56);
    if (!rec) return std::unexpected(std::move(rec.error()));
    if (rec->size() < 56 || u32(rec->data()) != 0x06064b50) return std::unexpected(bad("ZIP64 end of central directory missing"));
    d = {u64(rec->data() + 32), u64(rec->data() + 40), u64(rec->data() + 48)};
  }
  if (d.count > kMaxEntries) return std::unexpected(Error::unsupported("Too many zip entries"));
  if (d.size > kMaxCentralDirectory) return std::unexpected(Error::unsupported("Central directory too large"));
  // Comparing with len - offset avoids the overflow that offset + size could cause with 64-bit
  // values.
  if (d.offset > len || d.size > len - d.offset) return std::unexpected(bad("Central directory outside the file"));
  return d;
}

}  // namespace

bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  // Only a whole segment counts: "a/../b" is refused, "a..b" is accepted. Both slashes separate,
  // whatever the platform.
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<ArchiveIndex> index_archive(const io::ByteSource& src) {
  auto dir = find_directory(src);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto cd = src.read_at(dir->offset, dir->size);
  if (!cd) return std::unexpected(std::move(cd.error()));
  const auto& b = *cd;
  ArchiveIndex out;
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    // The fixed header part is 46 bytes and must fit before its fields are read; the variable
    // lengths it gives are checked next.
    if (p + 46 > b.size() || u32(&b[p]) != 0x02014b50) return std::unexpected(bad("Bad central directory header"));
    const std::uint8_t* h = &b[p];
    std::uint16_t flags = u16(h + 8), method = u16(h + 10);
    std::uint64_t csize = u32(h + 20), usize = u32(h + 24), local = u32(h + 42);
    std::size_t nlen = u16(h + 28), xlen = u16(h + 30), clen = u16(h + 32);
    if (p + 46 + nlen + xlen + clen > b.size()) return std::unexpected(bad("Bad central directory header"));
    std::string name(reinterpret_cast<const char*>(h + 46), nlen);
    // ZIP64 extra field: the 64-bit values of the fields that hold all ones.
    const std::uint8_t* x = h + 46 + nlen;
    for (std::size_t k = 0; k + 4 <= xlen;) {
      std::uint16_t id = u16(x + k), sz = u16(x + k + 2);
      if (k + 4 + sz > xlen) break;
      if (id == 0x0001) {
        std::size_t q = k + 4, qend = k + 4 + sz;
        // Values are stored only for fields holding all ones, in the order of the calls below. If
        // just csize is all ones, the first eight bytes belong to csize, so a field that is not
        // needed must not advance q.
        auto take = [&](std::uint64_t& v) {
          if (v != 0xFFFFFFFF) return;
          if (q + 8 > qend) return;
          v = u64(x + q);
          q += 8;
        };
        take(usize);
        take(csize);
        take(local);
      }
      k += 4 + sz;
    }
    p += 46 + nlen + xlen + clen;
    // An encrypted entry or an unknown method fails the whole archive, even if its name would have
    // been skipped below.
    if (flags & 0x1 || method == 99) return std::unexpected(Error::unsupported("Encrypted zip entries are not supported: " + name));
    if (method != 0 && method != 8)
      return std::unexpected(Error::unsupported("Unsupported compression method: " + std::to_string(method)));
    if (!safe_entry_name(name)) continue;
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data start can only be found by reading it. A header at 1000 with an 8-byte name and
    // no extra field puts the data at 1038.
    auto lh = src.read_at(local, 30);
    if (!lh) return std::unexpected(std::move(lh.error()));
    if (lh->size() < 30 || u32(lh->data()) != 0x04034b50) return std::unexpected(bad("Zip entry missing data start: " + name));
    std::uint64_t data = local + 30 + u16(lh->data() + 26) + u16(lh->data() + 28);
    if (data > src.len() || csize > src.len() - data) return std::unexpected(bad("Zip entry data outside the file: " + name));
    // A repeated name takes the later location, and is listed in assets once more.
    out.entries[name] = {data, csize, static_cast<std::uint16_t>(method == 0 ? 0 : 8), usize};
    out.assets.emplace_back(name);
  }
  return out;
}

Result<std::vector<std::uint8_t>> read_entry_capped(const io::ByteSource& src, const EntryMap& entries,
                                                    const std::string& name, std::uint64_t cap) {
  auto it = entries.find(name);
  if (it == entries.end()) return std::unexpected(Error::not_found("File not found in ZIP: " + name));
  const EntryLocation& loc = it->second;
  if (loc.compression != 0 && loc.compression != 8)
    return std::unexpected(Error::unsupported("Unsupported compression method: " + std::to_string(loc.compression)));
  // A deflated stream is never much longer than what it inflates to (stored
  // blocks add five bytes in 64 KiB), so a longer one exceeds the cap too.
  const std::uint64_t stored_limit = loc.compression == 0 ? cap : cap + (cap >> 10) + 1024;
  if (loc.compressed_length > stored_limit) return std::unexpected(bad("Zip entry too large: " + name));
  auto raw = src.read_at(loc.data_offset, loc.compressed_length);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // The file was checked to hold every entry when it was indexed; a shorter
  // read means it has shrunk since, and the entry is incomplete.
  if (raw->size() < loc.compressed_length) return std::unexpected(bad("Zip entry data outside the file: " + name));
  // Stored bytes are already the content; their length was held to the cap above.
  if (loc.compression == 0) return raw;
  // Room for the declared size (plus the slack the stream may run over it),
  // never more than the cap, taken once: the buffer is never reallocated,
  // so an entry costs at most its limit however far its stream inflates.
  std::uint64_t limit = std::min(cap, loc.uncompressed_length + kInflateSlack);
  z_stream z{};
  // Negative window bits select raw deflate, since ZIP entries carry no zlib header or checksum
  // trailer.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(Error::other("inflate could not start"));
  // Releases the inflate state on every return below.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::vector<std::uint8_t> out;
  // The extra byte lets a stream that exceeds the limit show itself instead of stopping exactly at
  // it.
  out.reserve(static_cast<std::size_t>(limit + 1));
  [[maybe_unused]] const std::uint8_t* const room = out.data();
  z.next_in = raw->data();
  // zlib counts input in a uInt, so longer data is fed in pieces and `fed` tracks how much has
  // been handed over.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(raw->size(), UINT32_MAX));
  std::size_t fed = z.avail_in;
  // The first step takes the size the directory declares (and one byte to
  // see the stream end); a stream that runs on takes 64 KiB steps.
  std::uint64_t step = loc.uncompressed_length + 1;
  for (;;) {
    if (out.size() >= limit + 1) return std::unexpected(bad("Zip entry too large: " + name));
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1 - out.size(), step));
    step = 1 << 16;
    std::size_t old = out.size();
    out.resize(old + chunk);
    assert(out.data() == room);  // within the room reserved above: never moved
    z.next_out = out.data() + old;
    z.avail_out = static_cast<uInt>(chunk);
    int r = inflate(&z, Z_NO_FLUSH);
    // Cuts off the part inflate did not fill, so that the next step continues right after the last
    // byte written.
    out.resize(old + chunk - z.avail_out);
    if (r == Z_STREAM_END) break;
    if (r == Z_OK && z.avail_in == 0 && fed < raw->size()) {
      std::size_t more = std::min<std::size_t>(raw->size() - fed, UINT32_MAX);
      z.next_in = raw->data() + fed;
      z.avail_in = static_cast<uInt>(more);
      fed += more;
      continue;
    }
    // More output may be pending even with all input used. If there is none, the next call makes
    // no progress and returns Z_BUF_ERROR, which is reported as truncation.
    if (r == Z_OK) continue;
    if (r == Z_BUF_ERROR && z.avail_in == 0) return std::unexpected(bad("Truncated deflate stream: " + name));
    return std::unexpected(bad(std::string("Damaged deflate stream: ") + (z.msg ? z.msg : "error") + ": " + name));
  }
  // The stream may end exactly on the extra byte, which the check at the top of the loop does not
  // see.
  if (out.size() > limit) return std::unexpected(bad("Zip entry too large: " + name));
  return out;
}

Result<std::vector<std::uint8_t>> read_entry(const io::ByteSource& src, const EntryMap& entries, const std::string& name) {
  return read_entry_capped(src, entries, name, kMaxEntrySize);
}

}  // namespace pellix::import::epub
