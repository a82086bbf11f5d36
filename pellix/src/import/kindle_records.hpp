#pragma once
// What the AZW3 and MOBI6 importers share: the book file with its record
// list, the assembly of the text records into the book's text, and the image
// records presented as "images/image_{:04}.{ext}" assets.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_source.hpp"
#include "mobi/header.hpp"
#include "mobi/huffcdic.hpp"
#include "mobi/toc.hpp"
#include "pellix/error.hpp"
#include "pellix/metadata.hpp"
#include "util/pdb.hpp"

namespace pellix::import::kindle {

using Bytes = std::vector<std::uint8_t>;

// The most text one book may assemble to.
inline constexpr std::uint64_t kMaxBookText = std::uint64_t{256} << 20;

// The opened file: its source, length and record list.
struct BookFile {
  io::ByteSource source;
  std::uint64_t file_len = 0;
  util::PdbHeader pdb;

  // Record `base + index`, the sum checked.
  Result<Bytes> record(std::uint64_t base, std::uint64_t index) const;
};

// Record 0 read and checked as both importers do: the PalmDB header, record
// 0's MOBI header, the encryption refusal and the EXTH values.
struct Record0 {
  BookFile file;
  pellix::mobi::headers::MobiHeader header;
  std::optional<pellix::mobi::headers::ExthHeader> exth;
};
Result<Record0> open_record0(io::ByteSource source);

// The text records of a book, decompressed one at a time; a HUFF/CDIC
// decoder is built once and kept for all of them.
class TextRecords {
 public:
  static Result<TextRecords> open(const BookFile& file, std::uint64_t record_base,
                                  const pellix::mobi::headers::MobiHeader& header);
  // How many text records the book has (numbered from 1).
  std::uint64_t count() const { return header_.text_record_count; }
  // Text record `number`, trailing entries removed and decompressed, appended to `out`.
  Status append(std::uint64_t number, Bytes& out);

 private:
  TextRecords(const BookFile& file, std::uint64_t base, const pellix::mobi::headers::MobiHeader& header)
      : file_(&file), base_(base), header_(header) {}
  const BookFile* file_;
  std::uint64_t base_;
  pellix::mobi::headers::MobiHeader header_;
  std::optional<pellix::mobi::huffcdic::HuffCdic> huff_;
};

// The book's text: every text record after `record_base`, trailing entries
// removed and decompressed, end to end.
Result<Bytes> assemble_text(const BookFile& file, std::uint64_t record_base, const pellix::mobi::headers::MobiHeader& header);

// One image record of the listing.
struct ImageAsset {
  std::uint64_t number;  // the record's distance from the first image record
  std::string path;      // "images/image_{:04}.{ext}"
};

// The image records from `record_base + first_image_index` on; records that
// are no image are passed over and leave a gap in the numbering.
std::vector<ImageAsset> list_images(const BookFile& file, std::uint64_t record_base,
                                    std::uint32_t first_image_index);

// The FONT records among the image records, as "fonts/font_{:04}.{ext}"
// with the same numbering; a record whose font type is unknown is passed over.
std::vector<ImageAsset> list_fonts(const BookFile& file, std::uint64_t record_base, std::uint32_t first_image_index);

// The font file that a "fonts/font_{n}.{ext}" path names, decoded.
Result<Bytes> load_font(const BookFile& file, std::uint64_t record_base, std::uint32_t first_image_index,
                        const std::filesystem::path& path);

// The number an "images/image_{n}.{ext}" path names; none when invalid.
std::optional<std::uint64_t> image_number(std::string_view path);

// The bytes of the image record that `path` names.
Result<Bytes> load_image(const BookFile& file, std::uint64_t record_base, std::uint32_t first_image_index,
                         const std::filesystem::path& path);

// The book's metadata from its headers.
Metadata build_metadata(const util::PdbHeader& pdb, const pellix::mobi::headers::MobiHeader& header,
                        const std::optional<pellix::mobi::headers::ExthHeader>& exth);

// The table of contents from the Kindle TOC tree: no play order, the label
// as title, the target as href; built without recursion.
// `each`, when given, sees every node with the entry made of it; the entries
// stay where they are for as long as the returned list is not changed.
std::vector<TocEntry> toc_from_ncx(
    const std::vector<pellix::mobi::NcxEntry>& tree,
    const std::function<void(const pellix::mobi::NcxEntry&, TocEntry&)>& each = {});

// "utf-8" for a UTF-8 book, "cp1252" for every other.
const char* index_encoding(const pellix::mobi::headers::MobiHeader& header);

}  // namespace pellix::import::kindle

namespace pellix::import::azw3 {
// The metadata builder, under the name the MOBI6 importer also uses.
inline Metadata build_metadata(const util::PdbHeader& pdb, const pellix::mobi::headers::MobiHeader& header,
                               const std::optional<pellix::mobi::headers::ExthHeader>& exth) {
  return kindle::build_metadata(pdb, header, exth);
}
}  // namespace pellix::import::azw3
