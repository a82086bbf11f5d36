#pragma once
// What the importer fuzz entries do with a book that opened: every operation
// of the importer interface, each chapter's bytes twice (the second from the
// cache) and a few assets.
#include <cstddef>

#include "import/importer.hpp"

namespace pellix::fuzz {

inline void walk_importer(Importer& importer) {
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
