#include "import/mobi_importer.hpp"
#include "importer_walk.hpp"
#include "io/byte_source.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

// A whole book file through the importer.
void mobi_mobi6(Input data) {
  auto book = import::mobi::parse(io::ByteSource::from_bytes(std::vector<std::uint8_t>(data.begin(), data.end())));
  if (book) walk_importer(**book);
}

}  // namespace pellix::fuzz
