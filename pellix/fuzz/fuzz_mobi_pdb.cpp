/*
 * Reads the input as a PalmDB file, then follows record 0 through the MOBI header and EXTH block
 * to the KF8 start, giving up at the first step that fails.
 */
#include "io/byte_source.hpp"
#include "mobi/header.hpp"
#include "util/pdb.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

void mobi_pdb(Input data) {
  auto source = io::ByteSource::from_bytes(std::vector<std::uint8_t>(data.begin(), data.end()));
  auto header = util::read_pdb_header(source);
  if (!header) return;
  // The bound is inclusive: with 3 records, index 3 is also requested, one past the last.
  for (std::uint64_t i = 0; i <= header->num_records; ++i) (void)util::read_record(*header, source.len(), source, i);
  auto record0 = util::read_record(*header, source.len(), source, 0);
  if (!record0) return;
  auto mobi = mobi::headers::parse_mobi_header(*record0);
  if (!mobi) return;
  auto exth = mobi::parser::read_exth(*record0, *mobi);
  auto start = mobi::headers::find_kf8_start(mobi->version, exth, header->num_records, [&](std::uint64_t i) {
    return util::read_record(*header, source.len(), source, i);
  });
  if (start && start->kind != mobi::headers::Kf8Start::Kind::None)
    (void)util::read_kf8_record(*header, source.len(), source, start->record, 0);
}

}  // namespace pellix::fuzz
