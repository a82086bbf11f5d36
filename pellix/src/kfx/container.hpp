#pragma once
// The outer layer of a KFX book: the "CONT" header, the container-info
// struct, the entity index table and the document-symbol blob; and one
// entity's payload on request. Reads only through the book's byte source.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/byte_source.hpp"
#include "kfx/ion.hpp"
#include "kfx/symbols.hpp"

namespace pellix::kfx::container {

struct EntityRecord {
  std::uint64_t offset = 0;  // absolute file offset of the payload
  std::uint64_t length = 0;
  std::uint32_t id = 0;           // symbol id naming the entity
  std::uint32_t entity_type = 0;  // symbol id of its type
};

struct ContainerInfo {
  bool index_present = false;
  std::uint64_t index_offset = 0;
  std::uint64_t index_length = 0;
  bool doc_symbols_present = false;
  std::uint64_t doc_symbols_offset = 0;
  std::uint64_t doc_symbols_length = 0;
};

struct Container {
  std::uint64_t header_length = 0;
  std::vector<EntityRecord> entities;
  symbols::LocalSymbols local_symbols;
};

inline constexpr std::size_t kHeaderSize = 18;
inline constexpr std::size_t kIndexEntrySize = 24;

// The container info, or the text of what is wrong with it.
Result<ContainerInfo> read_container_info(std::span<const std::uint8_t> bytes);
// The packed 24-byte entries; trailing bytes that fill no entry are ignored.
std::vector<EntityRecord> read_entity_index(std::span<const std::uint8_t> bytes, std::uint64_t header_length);
Result<Container> open_container(const io::ByteSource& source);
// The payload with a leading "ENTY" header removed.
Result<std::vector<std::uint8_t>> read_entity_bytes(const io::ByteSource& source, const EntityRecord& record);
Result<ion::IonValue> read_entity_value(const io::ByteSource& source, const EntityRecord& record);
// The payload proper of raw payload bytes (the "ENTY" rule).
std::span<const std::uint8_t> strip_entity_header(std::span<const std::uint8_t> payload);

}  // namespace pellix::kfx::container
