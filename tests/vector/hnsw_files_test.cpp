// The byte layout of the index files and what the reader refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "synthetic.hpp"
#include "vector/hnsw/builder.hpp"
#include "vector/hnsw/hnsw.hpp"
#include "vector/hnsw/loaded_index.hpp"
#include "vector/hnsw/writer.hpp"

namespace fs = std::filesystem;
using namespace vector::hnsw;

namespace {

// Builds small index pairs in a temporary directory and checks them from both sides: the written
// bytes are compared with records assembled by hand, and the reader is given whole, cut and
// altered copies. slurp brings a file into memory, while put and description make the expected
// bytes. The offsets in the tests follow from that layout, so a change of format has to reach
// description, the record walk and the damage tables together.
struct TempDir {
  fs::path path;
  TempDir() {
    // Process number plus object address keeps the directories apart, both between test processes
    // running side by side and between two live objects in one process.
    path = fs::temp_directory_path() / ("zinth-hnsw-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Appends the value's own memory bytes, so it matches the little-endian literals only on a
// little-endian machine. Callers name T because it sets the width: 200 as uint64_t takes eight
// bytes, as int four.
template <class T>
void put(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// The 95-byte description record, assembled field by field.
std::vector<uint8_t> description(uint64_t points, uint64_t dim) {
  // These 15 bytes end with the layer count at offset 14. The next fields fall at 15 (the 200), 23
  // (points), 31 (dimension), 39 (name length), 47 (name), 84 (type length) and 92 (type), 95
  // bytes in all.
  std::vector<uint8_t> d = {0x79, 0x67, 0x2A, 0x00, 1, 16, 0xFE, 0x82, 0x2B, 0x65, 0x47, 0x15, 0xD7, 0x3F, 16};
  put<uint64_t>(d, 200);
  put<uint64_t>(d, points);
  put<uint64_t>(d, dim);
  put<uint64_t>(d, 37);
  const char* name = "zinth::vector::hnsw::distance::Cosine";
  d.insert(d.end(), name, name + 37);
  put<uint64_t>(d, 3);
  d.insert(d.end(), {'f', '3', '2'});
  return d;
}

}  // namespace

TEST(HnswFiles, OnePointFileIsExactlyTheLayout) {
  TempDir dir;
  auto built = build(dir.path, "b1", 3, {{1.0f, 2.0f, 3.0f}});
  ASSERT_TRUE(built) << built.error();
  auto graph = slurp(dir.path / "b1.hnsw.graph");
  auto data = slurp(dir.path / "b1.hnsw.data");
  EXPECT_EQ(built->disk_bytes, graph.size() + data.size());
  EXPECT_EQ(built->dim, 3u);

  // The single point sits in one (random) layer block.
  ASSERT_GE(graph.size(), 96u);
  int layer = -1;
  // Bytes 0 to 94 are the description and byte 95 the length of the layer table. An empty block is
  // 4 magic bytes and an 8-byte count, so steps of 12 are right as long as no point has been
  // passed.
  size_t off = 96;
  for (int l = 0; l < 16 && off + 12 <= graph.size(); ++l) {
    uint64_t count = 0;
    std::memcpy(&count, graph.data() + off + 4, 8);
    if (count == 1) {
      layer = l;
      break;
    }
    off += 12;
  }
  ASSERT_GE(layer, 0);

  std::vector<uint8_t> want = description(1, 3);
  ASSERT_EQ(want.size(), 95u);
  want.push_back(16);
  for (int l = 0; l < 16; ++l) {
    want.insert(want.end(), {0x6F, 0x67, 0x0A, 0x00});
    put<uint64_t>(want, l == layer ? 1 : 0);
    if (l != layer) continue;
    // A point record opens with 17 bytes: magic 4, id 8, layer 1, rank 4. Sixteen neighbour lists
    // follow, here each just a zero count.
    want.insert(want.end(), {0x8F, 0x67, 0x0A, 0x00});
    put<uint64_t>(want, 0);
    put<uint8_t>(want, static_cast<uint8_t>(layer));
    put<int32_t>(want, 0);
    for (int k = 0; k < 16; ++k) put<uint64_t>(want, 0);
  }
  // The file closes with 13 bytes naming the point once more by id, layer and rank. Total here: 96
  // + 16 * 12 + 145 + 13 = 446 bytes.
  put<uint64_t>(want, 0);
  put<uint8_t>(want, static_cast<uint8_t>(layer));
  put<int32_t>(want, 0);
  EXPECT_EQ(graph, want);

  // Magic and dimension come first, then for each vector the magic again, its id and its length in
  // bytes, 3 floats * 4 = 12, before the floats.
  std::vector<uint8_t> want_data = {0x00, 0x00, 0x7F, 0xA6};
  put<uint64_t>(want_data, 3);
  want_data.insert(want_data.end(), {0x00, 0x00, 0x7F, 0xA6});
  put<uint64_t>(want_data, 0);
  put<uint64_t>(want_data, 12);
  for (float x : {1.0f, 2.0f, 3.0f}) put<float>(want_data, x);
  EXPECT_EQ(data, want_data);
}

// Parses the graph by hand, since records vary in size. Two points are each other's only possible
// neighbour, so point 0 must list point 1 once.
TEST(HnswFiles, NeighbourEntriesCarryIdLayerRankAndDistance) {
  TempDir dir;
  Builder b(2, 2, 7);
  b.insert(std::vector<float>{1.0f, 0.0f}.data());
  b.insert(std::vector<float>{1.0f, 1.0f}.data());
  ASSERT_TRUE(write_index(b, dir.path / "g", dir.path / "d"));
  auto graph = slurp(dir.path / "g");
  // Locate point 0's record: walk the blocks below its layer.
  size_t off = 96;
  for (int l = 0; l < 16; ++l) {
    uint64_t count = 0;
    std::memcpy(&count, graph.data() + off + 4, 8);
    off += 12;
    bool found = false;
    for (uint64_t r = 0; r < count; ++r) {
      uint64_t id = 0;
      std::memcpy(&id, graph.data() + off + 4, 8);
      size_t rec = 17;
      if (id == 0) {
        // layer-0 list: one entry naming point 1
        uint64_t n = 0;
        std::memcpy(&n, graph.data() + off + rec, 8);
        ASSERT_EQ(n, 1u);
        // Past the 8-byte count, an entry is 17 bytes: id at 0, layer at 8, rank at 9, distance at
        // 13. For (1, 0) and (1, 1) the distance is 1 - 0.7071, about 0.293.
        const uint8_t* e = graph.data() + off + rec + 8;
        uint64_t nid = 0;
        int32_t nrank = 0;
        float nd = 0;
        std::memcpy(&nid, e, 8);
        std::memcpy(&nrank, e + 9, 4);
        std::memcpy(&nd, e + 13, 4);
        EXPECT_EQ(nid, 1u);
        EXPECT_EQ(e[8], b.top_layer(1));
        EXPECT_EQ(nrank, b.rank(1));
        EXPECT_FLOAT_EQ(nd, cosine_distance(b.vec(0), b.vec(1), 2));
        found = true;
        break;
      }
      // skip this point record
      size_t p = off + rec;
      for (int k = 0; k < 16; ++k) {
        uint64_t n = 0;
        std::memcpy(&n, graph.data() + p, 8);
        p += 8 + n * 17;
      }
      off = p;
    }
    if (found) return;
  }
  FAIL() << "point 0 not found";
}

TEST(HnswFiles, DataFileSizeIsTwelvePlusRecords) {
  TempDir dir;
  auto vs = vector_test::random_vectors(37, 5, 1);
  ASSERT_TRUE(build(dir.path, "b", 5, vs));
  EXPECT_EQ(fs::file_size(dir.path / "b.hnsw.data"), 12u + 37u * (20u + 4u * 5u));
}

TEST(HnswFiles, ReloadAnswersLikeTheIndexInMemory) {
  TempDir dir;
  const size_t dim = 16;
  auto vs = vector_test::random_vectors(600, dim, 2);
  Builder b(dim, vs.size(), 42);
  for (const auto& v : vs) b.insert(v.data());
  ASSERT_TRUE(write_index(b, dir.path / "g", dir.path / "d"));
  auto graph = slurp(dir.path / "g");
  auto data = slurp(dir.path / "d");
  auto ix = load_index(graph, data);
  ASSERT_TRUE(ix) << ix.error();
  ASSERT_EQ(ix->size(), vs.size());
  VisitedSet visited;
  for (const auto& q : vector_test::random_vectors(40, dim, 3)) {
    auto mem = search_knn(b, q.data(), dim, b.entry(), b.top_layer(b.entry()), 10, visited);
    auto found = ix->search(q.data(), 10);
    ASSERT_TRUE(found);
    const auto& disk = *found;
    ASSERT_EQ(mem.size(), disk.size());
    for (size_t i = 0; i < mem.size(); ++i) {
      // A disk hit's id is local to the loaded index, and ix->id turns it into the id the builder
      // uses. Distances must be equal exactly, not just closely.
      EXPECT_EQ(mem[i].id, ix->id(disk[i].id));
      EXPECT_EQ(mem[i].dist, disk[i].dist);
    }
  }
}

TEST(HnswFiles, EveryTruncationIsRefused) {
  TempDir dir;
  auto vs = vector_test::random_vectors(12, 3, 4);
  ASSERT_TRUE(build(dir.path, "t", 3, vs));
  const auto graph = slurp(dir.path / "t.hnsw.graph");
  const auto data = slurp(dir.path / "t.hnsw.data");
  ASSERT_TRUE(load_index(graph, data));
  for (size_t n = 0; n < graph.size(); ++n) {
    std::vector<uint8_t> cut(graph.begin(), graph.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(load_index(cut, data)) << "graph cut at " << n;
  }
  for (size_t n = 0; n < data.size(); ++n) {
    // Unlike an altered vector record, a short data file is already refused by load_index, with no
    // search needed.
    std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(load_index(graph, cut)) << "data cut at " << n;
  }
}

TEST(HnswFiles, CorruptFieldsAreRefused) {
  TempDir dir;
  auto vs = vector_test::random_vectors(8, 3, 5);
  ASSERT_TRUE(build(dir.path, "c", 3, vs));
  const auto graph = slurp(dir.path / "c.hnsw.graph");
  const auto data = slurp(dir.path / "c.hnsw.data");
  struct Case {
    const char* what;
    bool in_graph;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Each row overwrites bytes at an offset of the layout. 01 01 at 39 makes the name length 257,
  // one above the limit; S at 47 + 31 = 78 replaces the C of Cosine; 16 at 24 claims 16 bytes for
  // 3 floats, which take 12. The huge block counts 2^60 - 1 points, and that times 17 bytes wraps
  // 64 bits.
  const Case cases[] = {
      {"unknown description magic", true, 0, {0x00, 0x00, 0x00, 0x00}},
      {"older vector records", true, 0, {0x7F, 0x67, 0x2A, 0x00}},
      {"layer table of 17", true, 95, {17}},
      {"layer count above 16", true, 14, {17}},
      {"fewer points declared than stored", true, 23, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"name length above 256", true, 39, {0x01, 0x01, 0, 0, 0, 0, 0, 0}},
      {"other distance", true, 47 + 31, {'S'}},
      {"other element type", true, 92, {'i'}},
      {"name not UTF-8", true, 47, {0xFF}},
      {"layer block magic", true, 96, {0x6E}},
      {"huge first block", true, 100, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"data magic", false, 0, {0x01}},
      {"data dimension", false, 4, {4}},
      {"vector record magic", false, 12, {0x01}},
      {"vector record id", false, 16, {0x05}},
      {"vector byte length", false, 24, {16}},
  };
  for (const auto& c : cases) {
    auto g = graph;
    auto d = data;
    auto& target = c.in_graph ? g : d;
    ASSERT_LE(c.offset + c.bytes.size(), target.size());
    std::copy(c.bytes.begin(), c.bytes.end(), target.begin() + static_cast<std::ptrdiff_t>(c.offset));
    // Vector records are checked when a search reaches them; with 8 points
    // every point is reached.
    auto ix = load_index(g, d);
    EXPECT_FALSE(ix && ix->search(vs[0].data(), 8)) << c.what;
  }
}

// The data file read record by record from disk: same answers as the
// bytes in memory, the same refusals, and a file cut short after it was
// opened is an error, never a read past its end.
TEST(HnswFiles, DataFileOnDiskIsCheckedLikeItsBytes) {
  TempDir dir;
  auto vs = vector_test::random_vectors(8, 3, 5);
  ASSERT_TRUE(build(dir.path, "f", 3, vs));
  const auto graph = slurp(dir.path / "f.hnsw.graph");
  const auto data = slurp(dir.path / "f.hnsw.data");
  const auto path = dir.path / "copy";
  auto write = [&](const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Folds opening, loading and searching into one result, so a refusal at any stage reads as
  // failure. The file is declared first and outlives the index.
  auto search_from_disk = [&]() -> core::Result<std::vector<Candidate>> {
    auto file = OpenFile::open(path);
    if (!file) return core::fail(file.error());
    auto ix = load_index(graph, *file);
    if (!ix) return core::fail(ix.error());
    return ix->search(vs[0].data(), 8);
  };

  write(data);
  auto mem = load_index(graph, data);
  ASSERT_TRUE(mem);
  auto want = mem->search(vs[0].data(), 8);
  auto got = search_from_disk();
  ASSERT_TRUE(want && got) << (got ? "" : got.error());
  ASSERT_EQ(want->size(), got->size());
  for (size_t i = 0; i < got->size(); ++i) {
    EXPECT_EQ((*want)[i].id, (*got)[i].id);
    EXPECT_EQ((*want)[i].dist, (*got)[i].dist);
  }

  for (size_t n = 0; n < data.size(); ++n) {
    write(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_FALSE(search_from_disk()) << "data cut at " << n;
  }
  const std::pair<size_t, uint8_t> damaged[] = {{0, 0x01}, {4, 4}, {12, 0x01}, {16, 0x05}, {24, 16}};
  for (const auto& [offset, byte] : damaged) {
    auto d = data;
    d[offset] = byte;
    write(d);
    EXPECT_FALSE(search_from_disk()) << "byte changed at " << offset;
  }

  write(data);
  auto file = OpenFile::open(path);
  ASSERT_TRUE(file);
  auto ix = load_index(graph, *file);
  ASSERT_TRUE(ix);
  // With 8 points of dimension 3 the file is 12 + 8 * 32 = 268 bytes; at 267 the last record is
  // one byte short, and asking for 8 neighbours reaches it.
  fs::resize_file(path, data.size() - 1);
  EXPECT_FALSE(ix->search(vs[0].data(), 8));
}

TEST(HnswFiles, OlderDescriptionWithoutLevelScaleIsRead) {
  TempDir dir;
  auto vs = vector_test::random_vectors(20, 4, 6);
  ASSERT_TRUE(build(dir.path, "o", 4, vs));
  auto graph = slurp(dir.path / "o.hnsw.graph");
  const auto data = slurp(dir.path / "o.hnsw.data");
  graph[0] = 0x71;
  // Drops bytes 6 to 13, which the older description lacks, so it shrinks from 95 to 87 bytes and
  // everything behind moves up.
  graph.erase(graph.begin() + 6, graph.begin() + 14);
  auto ix = load_index(graph, data);
  ASSERT_TRUE(ix) << ix.error();
  EXPECT_EQ(ix->size(), 20u);
}
