/*
 * Cuts one fuzz input into records, parses them as an index and passes the entries on to the NCX,
 * skeleton and fragment readers and both tree builders, whose results are dropped.
 */
#include "mobi/indx.hpp"
#include "mobi/toc.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

void mobi_indx(Input data) {
  const auto records = split_records(data);
  mobi::index::RecordReader read = [&](std::uint64_t i) -> Result<std::vector<std::uint8_t>> {
    if (i >= records.size()) return std::unexpected(Error::invalid_data("Record index out of bounds"));
    return std::vector<std::uint8_t>(records[i].begin(), records[i].end());
  };
  // Both encodings read the same records; a parse that fails under one still leaves the other to
  // run.
  for (const char* label : {"utf-8", "cp1252"}) {
    auto index = mobi::index::parse_index(read, 0, label, records.size());
    if (!index) continue;
    auto ncx = mobi::index::read_ncx_entries(index->entries, index->cncx);
    auto skeletons = mobi::index::read_skeletons(index->entries);
    auto fragments = mobi::index::read_fragments(index->entries, index->cncx);
    (void)mobi::parser::build_ncx_tree(ncx, mobi::parser::Mobi6Targets{});
    (void)mobi::parser::build_ncx_tree(ncx, mobi::parser::Azw3Targets{fragments, skeletons});
  }
}

}  // namespace pellix::fuzz
