#pragma once
// Seed inputs for the Kindle readers' fuzz entry points, made with the test
// writers: the libFuzzer corpus is written from them and the smoke test
// mutates them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "builders.hpp"
#include "huffcdic_builder.hpp"
#include "indx_builder.hpp"
#include "kf8_builder.hpp"
#include "mobi_fuzz_entries.hpp"
#include "pellix/kfx/kfx_builder.hpp"

namespace pellix_test::kindle {

struct FuzzSeeds {
  std::string target;                       // the entry's name, e.g. "mobi_indx"
  void (*entry)(pellix::fuzz::Input);
  std::vector<Bytes> seeds;
};

inline std::string seed_text() {
  std::string t = "<html><head><title>Seed</title></head><body>";
  for (int i = 0; i < 40; ++i)
    t += "<p>The reader opens chapter " + std::to_string(i) + " and keeps the caf\xC3\xA9 open.</p><mbp:pagebreak/>";
  return t + "</body></html>";
}

inline Bytes read_fixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `fixtures`, when not empty, is the folder of the converter-made books.
inline std::vector<FuzzSeeds> fuzz_seeds(const std::filesystem::path& fixtures = {}) {
  using namespace pellix::fuzz;
  const std::string text = seed_text();
  std::vector<FuzzSeeds> out;

  {
    FuzzSeeds s{"mobi_huffcdic", &mobi_huffcdic, {}};
    for (bool compressed : {true, false}) {
      auto book = encode_huffcdic(text, {.record_size = 512, .compressed_words = compressed, .cdic_bits = 5});
      std::vector<Bytes> recs{book.huff};
      recs.insert(recs.end(), book.cdics.begin(), book.cdics.end());
      recs.push_back(book.records.at(1));
      s.seeds.push_back(pack_records(recs));
    }
    out.push_back(std::move(s));
  }
  {
    FuzzSeeds s{"mobi_indx", &mobi_indx, {}};
    std::vector<std::uint32_t> at;
    Bytes cncx = cncx_record({"Chapter One", "Chapter Two", "P-//*[@aid='1']"}, &at);
    s.seeds.push_back(pack_records(index_records(
        ncx_tagx(), 1,
        {{index_entry("000", {{1, {0}}, {2, {50}}, {3, {at[0]}}, {4, {0}}, {21, {0xFFFFFFFF}}}),
          index_entry("001", {{1, {50}}, {3, {at[1]}}, {6, {0, 10}}, {21, {0}}})}},
        {cncx})));
    const std::vector<TagxSpec> frag_tagx{{2, 1, 0x01, 0}, {3, 1, 0x02, 0}, {4, 1, 0x04, 0}, {6, 2, 0x08, 0}, {0, 0, 0, 1}};
    s.seeds.push_back(pack_records(index_records(
        frag_tagx, 1, {{index_entry("+120", {{2, {at[2]}}, {3, {0}}, {4, {0}}, {6, {300, 40}}}, frag_tagx)}}, {cncx})));
    out.push_back(std::move(s));
  }
  {
    FuzzSeeds s{"mobi_palmdoc", &mobi_palmdoc, {}};
    s.seeds.push_back(palmdoc_compress(text));
    s.seeds.push_back(palmdoc_compress(std::string(300, 'a') + "\x80\x81\x82 xyz"));
    out.push_back(std::move(s));
  }
  {
    FuzzSeeds s{"mobi_trailing", &mobi_trailing, {}};
    // Flags 0x0007: a multibyte overlap and two trailing entries.
    Bytes rec{0x00, 0x07};
    append(rec, "text of the record");
    rec.push_back(0x00);
    append(rec, trailing_entry(bytes_of("xx")));
    append(rec, trailing_entry(bytes_of("payload")));
    s.seeds.push_back(rec);
    out.push_back(std::move(s));
  }
  {
    MobiBookSpec book;
    book.text = text;
    book.records.extra_data_flags = 0x0003;
    book.header.exth = std::vector<ExthRecord>{exth_text(100, "An Author"), exth_text(503, "Seed Title"),
                                               exth_u32(201, 0)};
    book.header.ncx_index = 5;
    book.images.push_back(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0});
    const Bytes file = build_mobi_book(book);
    FuzzSeeds pdb{"mobi_pdb", &mobi_pdb, {file}};
    out.push_back(std::move(pdb));
    FuzzSeeds header{"mobi_header", &mobi_header, {build_record0(book.header)}};
    out.push_back(std::move(header));
    FuzzSeeds mobi6{"mobi_mobi6", &mobi_mobi6, {file}};
    // A KF8 book of our own: anchored contents, a drawing, masked and
    // compressed fonts.
    const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    FuzzSeeds azw3{"mobi_azw3", &mobi_azw3, {build_kf8_book(sample_kf8_book(png))}};
    if (!fixtures.empty()) {
      mobi6.seeds.push_back(read_fixture(fixtures / "book.mobi"));
      mobi6.seeds.push_back(read_fixture(fixtures / "book-both.mobi"));
      azw3.seeds.push_back(read_fixture(fixtures / "book.azw3"));
      azw3.seeds.push_back(read_fixture(fixtures / "book-both.mobi"));
      // A file cut short, its record list naming records past the end.
      Bytes cut = read_fixture(fixtures / "book.azw3");
      cut.resize(cut.size() * 2 / 3);
      azw3.seeds.push_back(cut);
      mobi6.seeds.push_back(std::move(cut));
    }
    out.push_back(std::move(mobi6));
    out.push_back(std::move(azw3));
  }
  {
    // KFX books of our own: the sample book, and one without entity headers
    // or landmarks holding its text in several content entities.
    auto plain = pellix_test::kfx::sample_book_spec();
    plain.entity_headers = false;
    plain.landmarks = false;
    plain.content_entities = 3;
    out.push_back({"mobi_kfx", &mobi_kfx,
                   {pellix_test::kfx::build_book(pellix_test::kfx::sample_book_spec()), pellix_test::kfx::build_book(plain)}});
  }
  return out;
}

}  // namespace pellix_test::kindle
