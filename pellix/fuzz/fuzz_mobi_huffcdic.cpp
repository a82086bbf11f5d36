#include "mobi/huffcdic.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

void mobi_huffcdic(Input data) {
  auto records = split_records(data);
  if (records.size() < 2) return;
  std::vector<std::vector<std::uint8_t>> cdics;
  for (std::size_t i = 1; i + 1 < records.size(); ++i) cdics.emplace_back(records[i].begin(), records[i].end());
  auto decoder = mobi::huffcdic::HuffCdic::create(records.front(), std::move(cdics));
  if (!decoder) return;
  std::vector<std::uint8_t> out;
  // Twice: the second pass runs over the phrases the first one expanded.
  for (int pass = 0; pass < 2; ++pass) {
    out.clear();
    (void)decoder->decompress(records.back(), out);
  }
}

}  // namespace pellix::fuzz
