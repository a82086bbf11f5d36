#pragma once
// Writes whole KF8 (AZW3) books for the tests: the text flow cut into
// skeletons and fragments with their indexes, further flows (stylesheets)
// listed in an FDST record, an NCX index for the table of contents, and the
// image and FONT records after them.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builders.hpp"
#include "indx_builder.hpp"

namespace pellix_test::kindle {

// One part file: the skeleton is head + tail; the fragments go in, one after
// another, where head ends.
struct Kf8PartSpec {
  std::string head;
  std::string tail;
  std::vector<std::string> fragments;
};

// A table-of-contents entry naming fragment `fragment` (counted over the
// whole book) at `offset` bytes into it.
struct Kf8TocSpec {
  std::string label;
  std::uint32_t fragment = 0;
  std::uint32_t offset = 0;
  std::int32_t parent = -1;
};

struct Kf8BookSpec {
  std::string title = "Built Book";
  std::vector<Kf8PartSpec> parts;
  std::vector<std::string> flows;  // flows 1, 2, ... after the text
  std::vector<Kf8TocSpec> toc;
  std::vector<Bytes> resources;    // image and FONT records, in "kindle:embed:" order from 1
};

// A FONT record holding `font`: zlib-compressed when asked, its first 1040
// stored bytes masked with `key` when one is given.
inline Bytes font_record(const Bytes& font, bool compress, const Bytes& key = {}, int level = 9) {
  Bytes data = font;
  if (compress) {
    uLongf n = compressBound(static_cast<uLong>(font.size()));
    data.resize(n);
    ::compress2(data.data(), &n, font.data(), static_cast<uLong>(font.size()), level);
    data.resize(n);
  }
  for (std::size_t i = 0; !key.empty() && i < data.size() && i < 1040; ++i) data[i] ^= key[i % key.size()];
  Bytes r = bytes_of("FONT");
  append_be32(r, static_cast<std::uint32_t>(font.size()));
  append_be32(r, (compress ? 1u : 0u) | (key.empty() ? 0u : 2u));
  append_be32(r, static_cast<std::uint32_t>(24 + key.size()));
  append_be32(r, static_cast<std::uint32_t>(key.size()));
  append_be32(r, 24);
  append(r, key);
  append(r, data);
  return r;
}

inline Bytes build_kf8_book(const Kf8BookSpec& spec) {
  const std::vector<TagxSpec> skel_tagx{{1, 1, 0x01, 0}, {6, 2, 0x02, 0}, {0, 0, 0, 1}};
  const std::vector<TagxSpec> frag_tagx{{3, 1, 0x01, 0}, {4, 1, 0x02, 0}, {6, 2, 0x04, 0}, {0, 0, 0, 1}};
  std::string flow0;
  std::vector<ByteVec> skel_entries, frag_entries;
  std::vector<std::uint32_t> frag_insert;  // by fragment number
  for (std::size_t i = 0; i < spec.parts.size(); ++i) {
    const auto& p = spec.parts[i];
    const auto start = static_cast<std::uint32_t>(flow0.size());
    const auto length = static_cast<std::uint32_t>(p.head.size() + p.tail.size());
    skel_entries.push_back(index_entry("SKEL" + std::to_string(i),
                                       {{1, {static_cast<std::uint32_t>(p.fragments.size())}}, {6, {start, length}}},
                                       skel_tagx));
    flow0 += p.head + p.tail;
    auto insert = static_cast<std::uint32_t>(start + p.head.size());
    for (const auto& f : p.fragments) {
      const auto n = static_cast<std::uint32_t>(frag_insert.size());
      frag_insert.push_back(insert);
      frag_entries.push_back(index_entry(std::to_string(insert),
                                         {{3, {static_cast<std::uint32_t>(i)}},
                                          {4, {n}},
                                          {6, {static_cast<std::uint32_t>(flow0.size()),
                                               static_cast<std::uint32_t>(f.size())}}},
                                         frag_tagx));
      flow0 += f;
      insert += static_cast<std::uint32_t>(f.size());
    }
  }
  std::string text = flow0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> flows{{0, static_cast<std::uint32_t>(flow0.size())}};
  for (const auto& f : spec.flows) {
    const auto s = static_cast<std::uint32_t>(text.size());
    text += f;
    flows.emplace_back(s, static_cast<std::uint32_t>(text.size()));
  }
  std::vector<ByteVec> ncx_entries;
  for (std::size_t i = 0; i < spec.toc.size(); ++i) {
    const auto& t = spec.toc[i];
    std::map<std::uint8_t, std::vector<std::uint32_t>> tags{
        {1, {frag_insert.at(t.fragment) + t.offset}}, {4, {t.parent < 0 ? 0u : 1u}}, {6, {t.fragment, t.offset}}};
    if (t.parent >= 0) tags[21] = {static_cast<std::uint32_t>(t.parent)};
    ncx_entries.push_back(index_entry(t.label, tags));
  }

  MobiHeaderSpec h;
  h.version = 8;
  h.compression = 1;
  h.full_name = spec.title;
  PdbSpec pdb;
  pdb.records.push_back({});
  auto text_records = build_text_records(text, {.compress = false});
  h.text_length = static_cast<std::uint32_t>(text.size());
  h.text_record_count = static_cast<std::uint16_t>(text_records.size());
  for (auto& r : text_records) pdb.records.push_back(std::move(r));
  auto add_index = [&](const std::vector<TagxSpec>& tagx, const std::vector<ByteVec>& entries) {
    const auto at = static_cast<std::uint32_t>(pdb.records.size());
    for (auto& r : index_records(tagx, 1, {entries})) pdb.records.push_back(std::move(r));
    return at;
  };
  h.skeleton_index = add_index(skel_tagx, skel_entries);
  h.fragment_index = add_index(frag_tagx, frag_entries);
  if (!ncx_entries.empty()) h.ncx_index = add_index(ncx_tagx(), ncx_entries);
  Bytes fdst = bytes_of("FDST");
  append_be32(fdst, 12);
  append_be32(fdst, static_cast<std::uint32_t>(flows.size()));
  for (auto [s, e] : flows) {
    append_be32(fdst, s);
    append_be32(fdst, e);
  }
  h.fdst_index = static_cast<std::uint32_t>(pdb.records.size());
  h.fdst_count = static_cast<std::uint32_t>(flows.size());
  pdb.records.push_back(std::move(fdst));
  if (!spec.resources.empty()) h.first_image_index = static_cast<std::uint32_t>(pdb.records.size());
  for (const auto& r : spec.resources) pdb.records.push_back(r);
  pdb.records[0] = build_record0(h);
  return build_pdb(pdb);
}

// ---- a sample book ----------------------------------------------------------

inline const std::string kKf8Head =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title>"
    "<link href=\"kindle:flow:0001?mime=text/css\" rel=\"stylesheet\" type=\"text/css\"/></head><body aid=\"0\">";
inline const std::string kKf8Tail = "</body></html>";

// A font file's first bytes and enough after them to need the mask and the
// inflater: the reader only needs to give back what was stored.
inline Bytes fake_font(const char* magic, std::size_t n) {
  Bytes f(magic, magic + 4);
  for (std::size_t i = 4; i < n; ++i) f.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 3)));
  return f;
}

inline const Bytes kFontKey = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC};

// Two parts: headings with and without ids named by the table of contents,
// a position link, a drawing of image 1, and a stylesheet flow whose two
// @font-face rules use fonts 2 (compressed and masked) and 3 (stored).
inline Kf8BookSpec sample_kf8_book(const Bytes& png) {
  Kf8BookSpec b;
  b.title = "Built Book";
  b.parts.push_back({kKf8Head, kKf8Tail,
                     {"<h1 id=\"start\">Chapter one</h1><p>Alpha.</p>",
                      "<h2>Second heading</h2><p>Beta <span style=\"font-family: Built\">font</span>.</p>"}});
  b.parts.push_back({kKf8Head, kKf8Tail,
                     {"<div><h1 class=\"c\">Chapter two</h1><p>Gamma, <a "
                      "href=\"kindle:pos:fid:0001:off:0000000000\">back</a>.</p></div>",
                      "<div class=\"cover\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" viewBox=\"0 0 60 90\" "
                      "preserveAspectRatio=\"xMidYMid meet\"><image width=\"60\" height=\"90\" "
                      "xlink:href=\"kindle:embed:0001?mime=image/png\"/></svg></div>"}});
  b.flows.push_back(
      "@font-face { font-family: \"Built\"; src: url(kindle:embed:0002?mime=application/x-font-ttf); }\n"
      "@font-face { font-family: \"Plain\"; src: url(kindle:embed:0003?mime=application/x-font-otf); }\n"
      "h1 { color: #802020; }\n");
  b.toc = {{"Chapter one", 0, 0}, {"Second heading", 1, 0, 0}, {"Chapter two", 2, 5}};
  b.resources = {png,
                 font_record(fake_font("\x00\x01\x00\x00", 3000), true, kFontKey),
                 font_record(fake_font("OTTO", 500), false)};
  return b;
}

}  // namespace pellix_test::kindle
