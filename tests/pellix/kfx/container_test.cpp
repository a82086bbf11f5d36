// The KFX container: header, container info, index table, entity headers.
#include <gtest/gtest.h>

#include "import/kfx_importer.hpp"
#include "kfx/container.hpp"
#include "kfx_builder.hpp"

namespace {

using namespace pellix_test::kfx;
namespace container = pellix::kfx::container;
using pellix::io::ByteSource;

// A file with a header, the given container info and then `rest`.
Bytes with_info(const Bytes& info, std::uint32_t header_length = 0, const Bytes& rest = {}) {
  // The fields are magic, version, header length, info offset and info length, 18 bytes together.
  // The info therefore begins at 18 and rest at 18 plus the size of the info.
  Bytes out{'C', 'O', 'N', 'T', 2, 0};
  put_le(out, header_length, 4);
  put_le(out, 18, 4);
  put_le(out, info.size(), 4);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Returns "opened" on success, so a file accepted by mistake shows up as a plain text mismatch.
std::string open_error(const Bytes& file) {
  auto c = container::open_container(ByteSource::from_bytes(file));
  return c ? std::string("opened") : c.error().message;
}

TEST(KfxContainer, RefusesWhatIsNotAContainer) {
  struct Case {
    Bytes file;
    const char* message;
  };
  Bytes bad_magic = build_container({});
  bad_magic[0] = 'X';
  // Six bytes pass the magic check but are too short for the header. A field 413 of the wrong type
  // counts as absent, giving the same message as leaving it out. An annotated struct is refused
  // just like a list.
  const Case cases[] = {
      {bad_magic, "Not a valid KFX container"},
      {Bytes{'C', 'O', 'N', 'T', 2, 0}, "Data too short"},
      {with_info(ion_stream(structure({{413, string("12")}, {414, integer(24)}}))), "Missing index table in container"},
      {with_info(ion_stream(structure({{414, integer(24)}}))), "Missing index table in container"},
      {with_info(Bytes{0xD3, 0x84, 0x21, 0x01}), "Invalid Ion data: not Ion data (missing BVM)"},
      {with_info(ion_stream(list({integer(1)}))), "Invalid Ion data: Container info is not a struct"},
      {with_info(ion_stream(annotated({3}, structure({{413, integer(0)}, {414, integer(0)}})))),
       "Invalid Ion data: Container info is not a struct"},
      {with_info(Bytes{0xE0, 0x01, 0x00, 0xEA, 0xD8, 0x84}), "Invalid Ion data: unexpected end of data"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.file), c.message);
}

TEST(KfxContainer, IndexEntriesAndOffsets) {
  Bytes table;
  for (std::uint32_t i = 0; i < 2; ++i) {
    // An entry is 24 bytes: id and type of 4 each, then offset and length of 8 each.
    put_le(table, 900 + i, 4);
    put_le(table, 259, 4);
    put_le(table, 100, 8);
    put_le(table, 7, 8);
  }
  // Two entries fill 48 bytes; the 2 left over are not enough for a third and are ignored.
  table.resize(50);
  auto two = container::read_entity_index(table, 1024);
  ASSERT_EQ(two.size(), 2u);
  // Stored offsets count from the end of the container header, so 100 with a header length of 1024
  // becomes 1124 in the file.
  EXPECT_EQ(two[0].offset, 1124u);
  EXPECT_EQ(two[1].id, 901u);
  EXPECT_EQ(two[1].entity_type, 259u);
  EXPECT_EQ(two[1].length, 7u);
  EXPECT_TRUE(container::read_entity_index(std::span(table).first(23), 0).empty());

  // An index length of 23 bytes: no entities, so nothing to read.
  const Bytes info = ion_stream(structure({{413, integer(18 + 20)}, {414, integer(23)}}));
  // At one byte short of an entry the index is empty but not an error, so the refusal comes from
  // the importer, which finds no section.
  Bytes file = with_info(info, 0, Bytes(23, 0));
  auto book = pellix::import::kfx::parse(ByteSource::from_bytes(file));
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error().message, "The book has nothing to read: its reading order names no section");
}

TEST(KfxContainer, EntityHeadersAreRemovedOnlyWhenTheyFit) {
  Bytes payload{'E', 'N', 'T', 'Y', 1, 0};
  // The length covers the header's own 10 bytes as well: 10 plus 6 bytes of filler is 16, and what
  // remains is "data".
  put_le(payload, 16, 4);
  payload.insert(payload.end(), 6, 0xAA);
  payload.insert(payload.end(), {'d', 'a', 't', 'a'});
  auto proper = container::strip_entity_header(payload);
  EXPECT_EQ(std::string(proper.begin(), proper.end()), "data");
  Bytes whole{'E', 'N', 'T', 'Y', 1, 0};
  // Here 10 plus 4 is 14, the whole payload. Removing it would leave nothing, so the bytes are
  // kept as they are.
  put_le(whole, 14, 4);
  whole.insert(whole.end(), 4, 0xAA);
  EXPECT_EQ(container::strip_entity_header(whole).size(), whole.size());  // header length equal to the payload
  // A length of 0 is smaller than the fixed part of the header, so this too is treated as content
  // and not as a header.
  Bytes zero{'E', 'N', 'T', 'Y', 1, 0, 0, 0, 0, 0, 'x'};
  EXPECT_EQ(container::strip_entity_header(zero).size(), zero.size());
}

TEST(KfxContainer, DocumentSymbolsAreReadOnlyWithALength) {
  ContainerSpec spec;
  spec.local_symbols = {"alpha", "beta"};
  auto c = container::open_container(ByteSource::from_bytes(build_container(spec)));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->local_symbols, (std::vector<std::string>{"alpha", "beta"}));
  // A symbol length of 0 with an offset: no blob is read.
  const Bytes info = ion_stream(structure({{413, integer(18)}, {414, integer(0)}, {415, integer(5)}, {416, integer(0)}}));
  // The length decides whether symbols are read, so the offset of 5 is never followed.
  auto none = container::open_container(ByteSource::from_bytes(with_info(info)));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->local_symbols.empty());
  // A blob that is not Ion: no symbols, the book still opens.
  const Bytes info2 = ion_stream(structure({{413, integer(18)}, {414, integer(0)}, {415, integer(0)}, {416, integer(8)}}));
  // The symbol range is the first 8 bytes of the file, which begin with "CONT" and so cannot be
  // Ion. Local symbols are optional, and a bad blob does not stop the container from opening.
  EXPECT_TRUE(container::open_container(ByteSource::from_bytes(with_info(info2))));
}

TEST(KfxContainer, EntityValuesAndBytes) {
  ContainerSpec spec;
  // The first entity is stored with an entity header and the second without, and both must read
  // back as just their content.
  spec.entities.push_back({900, 145, ion_stream(structure({{4, string("x")}})), true, std::nullopt});
  spec.entities.push_back({901, 417, Bytes{'r', 'a', 'w'}, false, std::nullopt});
  auto file = build_container(spec);
  auto source = ByteSource::from_bytes(file);
  auto c = container::open_container(source);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->entities.size(), 2u);
  auto v = container::read_entity_value(source, c->entities[0]);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->field(4)->bytes, "x");
  auto raw = container::read_entity_bytes(source, c->entities[1]);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, (Bytes{'r', 'a', 'w'}));
  // The same entity reads well as bytes and fails as a value, so the caller must choose the reader
  // by entity type.
  auto not_ion = container::read_entity_value(source, c->entities[1]);
  ASSERT_FALSE(not_ion);
  EXPECT_EQ(not_ion.error().message, "not Ion data (missing BVM)");
  // An entity that runs past the end of the file.
  auto past = c->entities[1];
  // The length is changed in a copy of the index entry. The range is checked against the source
  // when the bytes are read, and running past the end gives an error, not a shortened result.
  past.length = 1000;
  auto cut = container::read_entity_bytes(source, past);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "unexpected end of data");
}

}  // namespace
