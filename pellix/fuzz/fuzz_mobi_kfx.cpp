#include "import/kfx_importer.hpp"
#include "importer_walk.hpp"
#include "io/byte_source.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

// A whole KFX book through the importer, every chapter converted.
void mobi_kfx(Input data) {
  auto book = import::kfx::parse(io::ByteSource::from_bytes(std::vector<std::uint8_t>(data.begin(), data.end())));
  if (!book) return;
  walk_importer(**book);
  const auto spine = (*book)->spine();
  for (std::size_t i = 0; i < spine.size() && i < 64; ++i) (void)(*book)->load_chapter(spine[i].id);
  (void)(*book)->load_asset("cover");
}

}  // namespace pellix::fuzz
