#include "import/azw3_importer.hpp"
#include "io/byte_source.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

// A whole book file through the importer: open, then every chapter's bytes
// (twice, the second from the cache) and a few assets.
void mobi_azw3(Input data) {
  auto book = import::azw3::parse(io::ByteSource::from_bytes(std::vector<std::uint8_t>(data.begin(), data.end())));
  if (!book) return;
  Importer& importer = **book;
  (void)importer.metadata();
  (void)importer.toc();
  const auto spine = importer.spine();
  for (std::size_t i = 0; i < spine.size() && i < 64; ++i) {
    (void)importer.load_raw(spine[i].id);
    (void)importer.load_raw(spine[i].id);
    (void)importer.source_id(spine[i].id);
  }
  (void)importer.load_raw(0);
  const auto assets = importer.list_assets();
  for (std::size_t i = 0; i < assets.size() && i < 16; ++i) (void)importer.load_asset(assets[i]);
}

}  // namespace pellix::fuzz
