#pragma once
// Byte layout constants of the graph file and the data file of a book's
// vector index. Everything is little-endian and unpadded.
#include <cstdint>
#include <string_view>

namespace vector::hnsw {

inline constexpr uint32_t kDescriptionMagic = 0x002A6779;
inline constexpr uint32_t kDescriptionMagicNoScale = 0x002A6771;  // older: no level-scale field
inline constexpr uint32_t kDescriptionMagicOld = 0x002A677F;      // older vector records; not read
inline constexpr uint32_t kLayerMagic = 0x000A676F;
inline constexpr uint32_t kPointMagic = 0x000A678F;
inline constexpr uint32_t kDataMagic = 0xA67F0000;

inline constexpr uint8_t kDumpModeFull = 1;  // neighbour entries carry layer and rank
inline constexpr int kMaxConnections = 16;   // M
inline constexpr int kMaxConnectionsLayer0 = 2 * kMaxConnections;
inline constexpr int kLayers = 16;
inline constexpr uint64_t kConstructionBreadth = 200;
inline constexpr double kLevelScale = 0.36067376022224085;  // 1 / ln 16
inline constexpr uint64_t kMinSearchBreadth = 80;

// 37 and 3 ASCII bytes; the reader compares the distance name after its
// last "::".
inline constexpr std::string_view kDistanceName = "zinth::vector::hnsw::distance::Cosine";
inline constexpr std::string_view kElementTypeName = "f32";
static_assert(kDistanceName.size() == 37);
static_assert(kElementTypeName.size() == 3);

inline constexpr uint64_t kMaxNameLength = 256;
inline constexpr uint64_t kDescriptionBytes = 95;
inline constexpr uint64_t kNeighbourEntryBytes = 17;       // id, layer, rank, distance
inline constexpr uint64_t kNeighbourEntryBytesShort = 12;  // id, distance
inline constexpr uint64_t kDataHeaderBytes = 12;
inline constexpr uint64_t kVectorRecordHeaderBytes = 20;

inline constexpr std::string_view kGraphSuffix = ".hnsw.graph";
// A build writes "{bookId}_tmp_{stamp}" files and renames them when done.
inline constexpr std::string_view kTempInfix = "_tmp_";
inline constexpr std::string_view kDataSuffix = ".hnsw.data";

}  // namespace vector::hnsw
