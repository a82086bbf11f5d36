// Writes the seed corpus of the Kindle readers' fuzz targets: one folder per
// target under the given directory, one file per seed. A second argument
// names the folder of converter-made Kindle fixtures to add as whole-book seeds.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pellix/kindle/fuzz_seeds.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus directory> [kindle fixture directory]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const auto& t : pellix_test::kindle::fuzz_seeds(argc == 3 ? argv[2] : "")) {
    const auto dir = root / t.target;
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < t.seeds.size(); ++i) {
      std::ofstream out(dir / ("seed_" + std::to_string(i)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(t.seeds[i].data()), static_cast<std::streamsize>(t.seeds[i].size()));
    }
  }
  return 0;
}
