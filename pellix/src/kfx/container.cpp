/*
 * Opens a KFX container and hands out the payloads of its entities. open_container reads the
 * fixed-size header, follows it to the container info, and from there reaches the local symbols
 * and the entity index. The resulting records hold file positions rather than data, so
 * read_entity_bytes and read_entity_value need the byte source again and read the payload when
 * called. Both go through read_payload and strip_entity_header; one returns the raw bytes, the
 * other a decoded Ion value.
 */
#include "kfx/container.hpp"

#include <cstring>

#include "kfx/ids.hpp"

namespace pellix::kfx::container {

namespace {

// Little-endian, unlike the integers inside Ion: bytes 2C 01 00 00 give 0x12C, or 300. Nothing is
// bounds-checked here, so the caller must make sure that at + width fits in b and that width is at
// most 8.
std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

Error invalid_ion(const std::string& what) { return Error::invalid_data("Invalid Ion data: " + what); }

// A key of the container info: its shared id's first field, when an integer.
std::optional<std::uint64_t> int_key(const ion::IonValue& info, std::string_view key) {
  auto id = symbols::shared_id(key);
  if (!id) return std::nullopt;
  const auto* v = info.field(*id);
  if (!v || !v->is_int()) return std::nullopt;
  return static_cast<std::uint64_t>(v->integer);
}

}  // namespace

Result<ContainerInfo> read_container_info(std::span<const std::uint8_t> bytes) {
  auto value = ion::parse_stream(bytes);
  if (!value) return std::unexpected(invalid_ion(value.error().message));
  if (!value->is_struct()) return std::unexpected(invalid_ion("Container info is not a struct"));
  ContainerInfo info;
  auto io = int_key(*value, "bcIndexTabOffset"), il = int_key(*value, "bcIndexTabLength");
  // Replaces the whole struct and so resets the document-symbol fields; it has to run before the
  // block that sets them.
  if (io && il) info = {true, *io, *il, false, 0, 0};
  auto so = int_key(*value, "bcDocSymbolOffset"), sl = int_key(*value, "bcDocSymbolLength");
  if (so && sl) {
    info.doc_symbols_present = true;
    info.doc_symbols_offset = *so;
    info.doc_symbols_length = *sl;
  }
  return info;
}

std::vector<EntityRecord> read_entity_index(std::span<const std::uint8_t> bytes, std::uint64_t header_length) {
  std::vector<EntityRecord> out;
  out.reserve(bytes.size() / kIndexEntrySize);
  // The subtraction cannot wrap, because at advances only when a full entry remained. With 60
  // bytes, entries are read at 0 and 24, and the last 12 bytes end the loop.
  for (std::size_t at = 0; bytes.size() - at >= kIndexEntrySize; at += kIndexEntrySize) {
    EntityRecord r;
    r.id = static_cast<std::uint32_t>(le(bytes, at, 4));
    r.entity_type = static_cast<std::uint32_t>(le(bytes, at + 4, 4));
    // Stored offsets count from the end of the header, while the record keeps an absolute one: 200
    // with a header_length of 1000 becomes 1200.
    r.offset = header_length + le(bytes, at + 8, 8);  // wraps like the format's own arithmetic
    r.length = le(bytes, at + 16, 8);
    out.push_back(r);
  }
  return out;
}

Result<Container> open_container(const io::ByteSource& source) {
  auto header = source.read_at(0, kHeaderSize);
  if (!header) return std::unexpected(std::move(header.error()));
  // The le calls below read up to byte 18 without checks of their own, so a short read must stop
  // here.
  if (header->size() < kHeaderSize) return std::unexpected(Error::invalid_data("Data too short"));
  if (std::memcmp(header->data(), "CONT", 4) != 0)
    return std::unexpected(Error::invalid_data("Not a valid KFX container"));
  Container c;
  c.header_length = le(*header, 6, 4);
  const std::uint64_t info_offset = le(*header, 10, 4), info_length = le(*header, 14, 4);
  // Reads are clamped to the file by the source, so a length past the end
  // allocates no more than the file holds.
  auto info_bytes = source.read_at(info_offset, info_length);
  if (!info_bytes) return std::unexpected(std::move(info_bytes.error()));
  auto info = read_container_info(*info_bytes);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!info->index_present) return std::unexpected(Error::invalid_data("Missing index table in container"));
  // Document symbols are optional: a missing pair or a zero length leaves local_symbols as
  // constructed, whereas a missing index is an error.
  if (info->doc_symbols_present && info->doc_symbols_length != 0) {
    auto blob = source.read_at(info->doc_symbols_offset, info->doc_symbols_length);
    if (!blob) return std::unexpected(std::move(blob.error()));
    c.local_symbols = symbols::read_local_symbols(*blob);
  }
  auto table = source.read_at(info->index_offset, info->index_length);
  if (!table) return std::unexpected(std::move(table.error()));
  c.entities = read_entity_index(*table, c.header_length);
  return c;
}

std::span<const std::uint8_t> strip_entity_header(std::span<const std::uint8_t> payload) {
  // Ten bytes are the least that hold the magic and the 4-byte header length at offset 6. A length
  // of 0, or one that would leave nothing after the header, makes the function return the payload
  // whole.
  if (payload.size() >= 10 && std::memcmp(payload.data(), "ENTY", 4) == 0) {
    const std::uint64_t header = le(payload, 6, 4);
    if (header != 0 && header < payload.size()) return payload.subspan(static_cast<std::size_t>(header));
  }
  return payload;
}

namespace {
// The payload; an entity that runs past the end of the file is cut off.
Result<std::vector<std::uint8_t>> read_payload(const io::ByteSource& source, const EntityRecord& record) {
  auto bytes = source.read_at(record.offset, record.length);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() < record.length) return std::unexpected(ion::unexpected_end());
  return bytes;
}
}  // namespace

Result<std::vector<std::uint8_t>> read_entity_bytes(const io::ByteSource& source, const EntityRecord& record) {
  auto bytes = read_payload(source, record);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto proper = strip_entity_header(*bytes);
  // The payload proper is a suffix of the buffer, so dropping the front leaves exactly those
  // bytes.
  if (proper.size() != bytes->size()) bytes->erase(bytes->begin(), bytes->end() - static_cast<std::ptrdiff_t>(proper.size()));
  return std::move(*bytes);
}

Result<ion::IonValue> read_entity_value(const io::ByteSource& source, const EntityRecord& record) {
  auto bytes = read_payload(source, record);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The stripped span points into bytes, which therefore has to outlive the parse.
  return ion::parse_stream(strip_entity_header(*bytes));
}

}  // namespace pellix::kfx::container
