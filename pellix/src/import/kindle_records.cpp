/*
 * Turns the records of a Kindle book into checked headers, text, images, fonts, metadata and a
 * table of contents. open_record0 runs first: the BookFile and MOBI header it returns are what the
 * text and asset functions work from. TextRecords keeps a pointer to that BookFile, so the file
 * must outlive it and stay where it is. Images and fonts share one numbering, the distance from
 * the first image record, which the listings write into asset paths and the loaders read back out.
 * Opening and text reading stop at an error, while the listings pass over records they cannot use.
 */
#include "import/kindle_records.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/big_endian.hpp"

#include "mobi/huffcdic.hpp"
#include "mobi/kf8_fonts.hpp"
#include "mobi/palmdoc.hpp"
#include "mobi/record_kinds.hpp"
#include "mobi/trailing.hpp"

namespace pellix::import::kindle {

namespace {

using pellix::mobi::headers::Compression;
using pellix::mobi::headers::kNoIndex;

Error out_of_bounds(std::uint64_t base, std::uint64_t index) {
  // The sum itself overflows: report the larger part.
  return Error::invalid_data("Record index " + std::to_string(base > index ? base : index) + " out of bounds");
}

// The type is judged by the leading bytes alone, and the length is tested before the comparison so
// that a short record is never read past its end. A null result means no known image, and
// list_images then leaves the record out.
const char* image_extension(std::span<const std::uint8_t> b) {
  auto starts = [&](const char* sig, std::size_t n) { return b.size() >= n && std::memcmp(b.data(), sig, n) == 0; };
  if (starts("\xFF\xD8\xFF", 3)) return "jpg";
  if (starts("\x89PNG", 4)) return "png";
  if (starts("GIF8", 4)) return "gif";
  if (starts("BM", 2)) return "bin";
  return nullptr;
}

// The padding sets a least width and cuts nothing off: 7 gives image_0007 and 12345 gives
// image_12345. Even a 20-digit number fits the buffer.
std::string image_path(std::uint64_t number, const char* ext) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "images/image_%04llu.%s", static_cast<unsigned long long>(number), ext);
  return buf;
}

}  // namespace

Result<Bytes> BookFile::record(std::uint64_t base, std::uint64_t index) const {
  // The test subtracts because adding first could wrap around and name a low, unrelated record.
  if (base > UINT64_MAX - index) return std::unexpected(out_of_bounds(base, index));
  return util::read_record(pdb, file_len, source, base + index);
}

Result<Record0> open_record0(io::ByteSource source) {
  // The source is copied into the BookFile, so the parameter can still be read from below.
  Record0 r{BookFile{source, source.len(), {}}, {}, std::nullopt};
  auto head = source.read_at(0, util::kPdbFixedHeaderLen);
  if (!head) return std::unexpected(std::move(head.error()));
  // A read may succeed and still bring fewer bytes than asked for, so the length is checked apart
  // from the error.
  if (head->size() < util::kPdbFixedHeaderLen)
    return std::unexpected(Error::invalid_data("File too short for PDB header"));
  auto pdb = util::read_pdb_header(source);
  if (!pdb) return std::unexpected(std::move(pdb.error()));
  r.file.pdb = std::move(*pdb);
  if (r.file.pdb.num_records < 2) return std::unexpected(Error::invalid_data("Not enough records"));
  // A file cut short keeps its record list: records past the cut would read
  // as empty and the book would lose them without a word.
  for (std::size_t i = 0; i < r.file.pdb.record_offsets.size(); ++i)
    if (r.file.pdb.record_offsets[i] > r.file.file_len)
      return std::unexpected(
          Error::invalid_data("file truncated: record " + std::to_string(i) + " starts after the end"));
  auto rec0 = r.file.record(0, 0);
  if (!rec0) return std::unexpected(std::move(rec0.error()));
  auto header = pellix::mobi::headers::parse_mobi_header(*rec0);
  if (!header) return std::unexpected(std::move(header.error()));
  r.header = std::move(*header);
  // Encryption is refused here, before any text record is decompressed, so importers that open a
  // book this way need no check of their own.
  if (r.header.encryption != 0) return std::unexpected(Error::invalid_data("Encrypted files are not supported"));
  r.exth = pellix::mobi::parser::read_exth(*rec0, r.header);
  return r;
}

Result<TextRecords> TextRecords::open(const BookFile& file, std::uint64_t base,
                                      const pellix::mobi::headers::MobiHeader& header) {
  TextRecords records(file, base, header);
  // The decoder is built only for a HUFF/CDIC book that names a HUFF record; in other books huff_
  // stays empty.
  if (header.compression == Compression::HuffCdic && header.huff_record_offset != kNoIndex) {
    auto h = file.record(base, header.huff_record_offset);
    if (!h) return std::unexpected(std::move(h.error()));
    std::vector<Bytes> cdics;
    // At most as many CDIC records as the file has: a hostile count costs nothing.
    std::uint64_t count = std::min<std::uint64_t>(header.huff_record_count, file.pdb.num_records);
    for (std::uint64_t k = 0; k < count; ++k) {
      // The CDIC records follow the HUFF record directly: with HUFF at 10 the first is 11. The
      // index is relative to the base, so the bound below is tested on the sum of both. Working in
      // 64 bits keeps a large offset from wrapping.
      std::uint64_t idx = std::uint64_t{header.huff_record_offset} + 1 + k;
      if (base + idx >= file.pdb.num_records) break;
      if (auto c = file.record(base, idx)) cdics.push_back(std::move(*c));
    }
    auto decoder = pellix::mobi::huffcdic::HuffCdic::create(*h, std::move(cdics));
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    records.huff_.emplace(std::move(*decoder));
  }
  return records;
}

Status TextRecords::append(std::uint64_t number, Bytes& out) {
  auto rec = file_->record(base_, number);
  if (!rec) return std::unexpected(std::move(rec.error()));
  // Trailing entries are not part of the compressed data and must go before decompression, or they
  // would be decoded as text. The flags in the header tell which entries the records carry.
  auto data = pellix::mobi::parser::strip_trailing_entries(*rec, header_.extra_data_flags);
  if (header_.compression == Compression::PalmDoc) {
    if (auto s = pellix::mobi::palmdoc::decompress_append(data, out); !s) return std::unexpected(std::move(s.error()));
  } else if (header_.compression == Compression::HuffCdic && huff_) {
    if (auto s = huff_->decompress(data, out); !s) return std::unexpected(std::move(s.error()));
  } else {
    out.insert(out.end(), data.begin(), data.end());
  }
  return {};
}

Result<Bytes> assemble_text(const BookFile& file, std::uint64_t base, const pellix::mobi::headers::MobiHeader& header) {
  auto records = TextRecords::open(file, base, header);
  if (!records) return std::unexpected(std::move(records.error()));
  // Room for what the header says the records hold (plus the decoder's
  // working room past the last one), so that the text does not double its
  // buffer near the end; no more than the file could plausibly expand to.
  Bytes text;
  // For 100 records of 4096 bytes the header predicts 102 * 4096 + 64 = 417856 bytes. A 40000-byte
  // file caps that at 320000, so an inflated count in the header cannot claim memory out of
  // proportion to the file. This is only a reservation: longer text still grows the buffer.
  const std::uint64_t per_record = header.text_record_size;
  const std::uint64_t expected = std::min({(records->count() + 2) * per_record + 64, file.file_len * 8, kMaxBookText});
  text.reserve(static_cast<std::size_t>(expected));
  // Counting starts at 1 because the record at the base holds the headers. The size limit is
  // tested after each append, so the text can pass it by at most one record's output before the
  // reading stops.
  for (std::uint64_t u = 1; u <= records->count(); ++u) {
    if (auto s = records->append(u, text); !s) return std::unexpected(std::move(s.error()));
    if (text.size() > kMaxBookText)
      return std::unexpected(Error::invalid_data("Book text exceeds " + std::to_string(kMaxBookText >> 20) + " MiB"));
  }
  return text;
}

namespace {
// Calls `visit(number, start, end, head)` for each record from the first image
// record on, with up to `head_len` bytes of its start; numbers count from the
// first image record, so a record of another kind among them shifts nothing.
template <typename Visit>
void for_each_resource_record(const BookFile& file, std::uint64_t base, std::uint32_t first_image_index,
                              std::uint64_t head_len, Visit&& visit) {
  if (first_image_index == kNoIndex) return;
  const std::uint64_t image_base = base + first_image_index;
  for (std::uint64_t r = image_base; r < file.pdb.num_records; ++r) {
    const std::uint64_t start = file.pdb.record_offsets[r];
    // A record has no stored length: it ends where the next one starts, and the last ends with the
    // file. Offsets that run backwards are skipped, since end - start would wrap to a huge
    // unsigned length.
    const std::uint64_t end = r + 1 < file.pdb.num_records ? file.pdb.record_offsets[r + 1] : file.file_len;
    if (end < start) continue;
    auto head = file.source.read_at(start, std::min<std::uint64_t>(head_len, end - start));
    if (!head) continue;
    // With the first image at record 50, record 53 is number 3 whatever 51 and 52 hold. The
    // loaders add the same base back, so both sides must count alike.
    visit(r - image_base, start, end, *head);
  }
}
}  // namespace

std::vector<ImageAsset> list_images(const BookFile& file, std::uint64_t base, std::uint32_t first_image_index) {
  std::vector<ImageAsset> out;
  for_each_resource_record(file, base, first_image_index, 16,
                           [&](std::uint64_t n, std::uint64_t, std::uint64_t, const Bytes& head) {
                             // Special records are ruled out before the signatures are tried, and
                             // the size test comes first so that neither check sees fewer than
                             // four bytes.
                             if (head.size() < 4 || pellix::mobi::parser::is_special_record(head)) return;
                             if (const char* ext = image_extension(head)) out.push_back({n, image_path(n, ext)});
                           });
  return out;
}

std::vector<ImageAsset> list_fonts(const BookFile& file, std::uint64_t base, std::uint32_t first_image_index) {
  std::vector<ImageAsset> out;
  for_each_resource_record(
      file, base, first_image_index, 24,
      [&](std::uint64_t n, std::uint64_t start, std::uint64_t end, const Bytes& head) {
        if (!pellix::mobi::is_font_record(head) || head.size() < 24) return;
        // Enough of the record to reach its key and the start of its data.
        const std::uint64_t key_end = std::uint64_t{util::be32(head, 16)} + util::be32(head, 20);
        const std::uint64_t data_start = std::uint64_t{util::be32(head, 12)} + pellix::mobi::kFontSniffBytes;
        // The farther of the two ends decides how much is read: a key ending at 44 and data
        // starting at 44 give 44 + kFontSniffBytes. The cap at the record's length keeps large
        // offsets in a damaged header from reading into the next record.
        const std::uint64_t want = std::min(std::max(key_end, data_start), end - start);
        auto prefix = file.source.read_at(start, want);
        if (!prefix) return;
        if (auto ext = pellix::mobi::font_record_extension(*prefix))
          out.push_back({n, pellix::mobi::font_asset_path(n, *ext)});
      });
  return out;
}

Result<Bytes> load_font(const BookFile& file, std::uint64_t base, std::uint32_t first_image_index,
                        const std::filesystem::path& path) {
  std::string p = path.string();
  auto n = pellix::mobi::font_number(p);
  // Without a first image record there is nothing to count from, so every font path is then
  // reported as not found.
  if (!n || first_image_index == kNoIndex) return std::unexpected(Error::not_found("Invalid asset path: " + p));
  auto rec = file.record(base + first_image_index, *n);
  if (!rec) return std::unexpected(std::move(rec.error()));
  return pellix::mobi::decode_font_record(*rec);
}

std::optional<std::uint64_t> image_number(std::string_view path) {
  constexpr std::string_view prefix = "images/image_";
  if (path.size() <= 12 || !path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  // The extension is dropped unread, so "images/image_0007.jpg" and "images/image_7" both give 7.
  rest = rest.substr(0, rest.find('.'));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = c - '0';
    // Tested before the multiplication, which could wrap. After 1844674407370955161 a digit 5
    // still fits, giving the largest 64-bit value, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Result<Bytes> load_image(const BookFile& file, std::uint64_t base, std::uint32_t first_image_index,
                         const std::filesystem::path& path) {
  std::string p = path.string();
  auto n = image_number(p);
  if (!n) return std::unexpected(Error::not_found("Invalid asset path: " + p));
  std::uint64_t image_base = base + first_image_index;
  // The number alone picks the record, and its bytes are returned as stored, where load_font has
  // to decode.
  return file.record(image_base, *n);
}

Metadata build_metadata(const util::PdbHeader& pdb, const pellix::mobi::headers::MobiHeader& header,
                        const std::optional<pellix::mobi::headers::ExthHeader>& exth) {
  Metadata m;
  // The EXTH title wins over the MOBI header's full name, and the PalmDB name is the last resort.
  // Without EXTH values the title is all that gets filled.
  if (exth && exth->updated_title) m.title = *exth->updated_title;
  else if (!header.full_name.empty()) m.title = header.full_name;
  else m.title = pdb.name;
  if (!exth) return m;
  m.authors = exth->authors;
  m.language = exth->language.value_or("");
  // One identifier is kept, in the order ISBN, ASIN, source. The cover is left unset here because
  // finding its path needs the image listing.
  if (exth->isbn) m.identifier = *exth->isbn;
  else if (exth->asin) m.identifier = *exth->asin;
  else if (exth->source) m.identifier = *exth->source;
  m.subjects = exth->subjects;
  m.publisher = exth->publisher;
  m.description = exth->description;
  m.date = exth->published;
  m.rights = exth->rights;
  return m;
}

std::vector<TocEntry> toc_from_ncx(const std::vector<pellix::mobi::NcxEntry>& tree,
                                   const std::function<void(const pellix::mobi::NcxEntry&, TocEntry&)>& each) {
  std::vector<TocEntry> out;
  struct Job {
    const std::vector<pellix::mobi::NcxEntry>* from;
    std::vector<TocEntry>* to;
  };
  // A job pairs a list of nodes with the list to fill from it, so deep nesting grows this vector
  // and not the call stack.
  std::vector<Job> jobs{{&tree, &out}};
  while (!jobs.empty()) {
    Job j = jobs.back();
    jobs.pop_back();
    j.to->reserve(j.from->size());  // the entries stay where they are while their children are filled
    for (const auto& e : *j.from) j.to->emplace_back(e.label, e.target);
    // The callback runs once the whole level exists but before any children are added, so it sees
    // each entry with an empty child list.
    if (each)
      for (std::size_t i = 0; i < j.from->size(); ++i) each((*j.from)[i], (*j.to)[i]);
    // Jobs are taken from the back, so the last sibling's children are filled first. The order
    // within each list is unaffected, as every job fills its own.
    for (std::size_t i = 0; i < j.from->size(); ++i)
      if (!(*j.from)[i].children.empty()) jobs.push_back({&(*j.from)[i].children, &(*j.to)[i].children});
  }
  return out;
}

// The MOBI6 importer passes this name to parse_index when it reads the contents index.
const char* index_encoding(const pellix::mobi::headers::MobiHeader& header) {
  return header.text_encoding == pellix::mobi::headers::TextEncoding::Utf8 ? "utf-8" : "cp1252";
}

}  // namespace pellix::import::kindle
