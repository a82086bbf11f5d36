#include "mobi/header.hpp"

#include <cstring>
#include <string_view>

#include "util/big_endian.hpp"
#include "util/text_decode.hpp"

namespace pellix::mobi::headers {

namespace {

using util::be16;
using util::be32;

Compression compression_of(std::uint16_t code) {
  switch (code) {
    case 1: return Compression::None;
    case 2: return Compression::PalmDoc;
    case 17480: return Compression::HuffCdic;  // "DH"
    default: return Compression::Unknown;
  }
}

TextEncoding encoding_of(std::uint32_t code) {
  switch (code) {
    case 1252: return TextEncoding::Cp1252;
    case 65001: return TextEncoding::Utf8;
    default: return TextEncoding::Unknown;
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the (valid) UTF-8 character starting at i; sets its length.
char32_t char_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return len = 1, b;
  if (b < 0xE0) return len = 2, ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
  if (b < 0xF0) return len = 3, ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
  return len = 4, ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
}

// Trims Unicode white space from both ends of valid UTF-8 text.
std::string trim(std::string_view s) {
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && is_white_space(char_at(s, begin, len))) begin += len;
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(char_at(s, start, len))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::optional<std::uint32_t> exth_number(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  std::uint32_t v = be32(data, 0);
  if (v == kNoIndex) return std::nullopt;
  return v;
}

}  // namespace

Result<MobiHeader> parse_mobi_header(std::span<const std::uint8_t> r) {
  const std::size_t n = r.size();
  if (n < 16 || (n > 16 && n < 32)) return std::unexpected(Error::invalid_data("MOBI header too short"));
  MobiHeader h;
  h.compression_code = be16(r, 0);
  h.compression = compression_of(h.compression_code);
  h.text_record_count = be16(r, 8);
  h.text_record_size = be16(r, 10);
  h.encryption = be16(r, 12);
  if (n == 16) return h;

  h.header_length = be32(r, 20);
  h.mobi_type = be32(r, 24);
  h.encoding_code = be32(r, 28);
  h.text_encoding = encoding_of(h.encoding_code);
  if (n >= 92) {
    std::uint64_t name_offset = be32(r, 84), name_len = be32(r, 88);
    if (name_offset + name_len <= n) h.full_name = util::decode_utf8_lossy(r.subspan(name_offset, name_len));
  }
  if (n >= 96) h.locale = be32(r, 92);
  if (n >= 108) h.version = be32(r, 104);
  if (n >= 112) h.first_image_index = be32(r, 108);
  if (n >= 120) {
    h.huff_record_offset = be32(r, 112);
    h.huff_record_count = be32(r, 116);
  }
  if (n >= 132) h.exth_flags = be32(r, 128);
  if (n >= 200 && h.version == 8) {
    h.fdst_index = be32(r, 192);
    h.fdst_count = be32(r, 196);
  }
  if (n >= 244 && h.header_length >= 228) h.extra_data_flags = be16(r, 242);
  if (n >= 248) h.ncx_index = be32(r, 244);
  if (n >= 264 && h.version == 8) {
    h.fragment_index = be32(r, 248);
    h.skeleton_index = be32(r, 252);
    h.datp_index = be32(r, 256);
  }
  return h;
}

std::string decode_exth_string(TextEncoding, std::span<const std::uint8_t> bytes) {
  return util::decode_utf8_lossy(bytes);
}

Result<ExthHeader> parse_exth(std::span<const std::uint8_t> block, TextEncoding encoding) {
  if (block.size() < 12) return std::unexpected(Error::invalid_data("EXTH header too short"));
  if (std::memcmp(block.data(), "EXTH", 4) != 0) return std::unexpected(Error::invalid_data("Invalid EXTH signature"));
  ExthHeader x;
  const std::uint32_t count = be32(block, 8);
  std::size_t pos = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (block.size() - pos < 8) break;
    std::uint32_t type = be32(block, pos);
    std::uint32_t size = be32(block, pos + 4);
    if (size < 8 || size > block.size() - pos) break;
    auto data = block.subspan(pos + 8, size - 8);
    pos += size;
    auto text = [&] { return trim(decode_exth_string(encoding, data)); };
    switch (type) {
      case 100: x.authors.push_back(text()); break;
      case 105: {
        std::string all = text();
        std::size_t from = 0;
        while (from <= all.size()) {
          std::size_t semi = all.find(';', from);
          if (semi == std::string::npos) semi = all.size();
          std::string piece = trim(std::string_view(all).substr(from, semi - from));
          if (!piece.empty()) x.subjects.push_back(std::move(piece));
          from = semi + 1;
        }
        break;
      }
      case 101: x.publisher = text(); break;
      case 103: x.description = text(); break;
      case 104: x.isbn = text(); break;
      case 106: x.published = text(); break;
      case 109: x.rights = text(); break;
      case 112: x.source = text(); break;
      case 113: x.asin = text(); break;
      case 503: x.updated_title = text(); break;
      case 524: x.language = text(); break;
      case 121:
        if (auto v = exth_number(data)) x.kf8_boundary = v;
        break;
      case 201:
        if (auto v = exth_number(data)) x.cover_offset = v;
        break;
      case 202:
        if (auto v = exth_number(data)) x.thumbnail_offset = v;
        break;
      default: break;
    }
  }
  return x;
}

Result<Kf8Start> find_kf8_start(std::uint32_t version, const std::optional<ExthHeader>& exth,
                                std::uint64_t record_count, const RecordReader& read_record) {
  if (version == 8) return Kf8Start{Kf8Start::Kind::WholeFile, 0};
  if (!exth || !exth->kf8_boundary) return Kf8Start{};
  const std::uint64_t boundary = *exth->kf8_boundary;
  if (boundary <= 1 || boundary - 1 >= record_count) return Kf8Start{};
  auto record = read_record(boundary - 1);
  if (!record) return std::unexpected(std::move(record.error()));
  if (record->size() >= 8 && std::memcmp(record->data(), "BOUNDARY", 8) == 0)
    return Kf8Start{Kf8Start::Kind::AtRecord, static_cast<std::uint32_t>(boundary)};
  return Kf8Start{};
}

}  // namespace pellix::mobi::headers

namespace pellix::mobi::parser {

std::optional<headers::ExthHeader> read_exth(std::span<const std::uint8_t> record0,
                                             const headers::MobiHeader& header) {
  if ((header.exth_flags & 0x40) == 0 || header.header_length == 0) return std::nullopt;
  const std::uint64_t start = 16 + std::uint64_t{header.header_length};
  if (start >= record0.size()) return std::nullopt;
  auto exth = headers::parse_exth(record0.subspan(start), header.text_encoding);
  if (!exth) return std::nullopt;
  return std::move(*exth);
}

}  // namespace pellix::mobi::parser
