/*
 * Runs the Python generator script once per test process, into a new temporary folder, and gives
 * tests the paths below that folder, a file's content as bytes and the pixel size of a PNG.
 */
#pragma once
// Generates the book fixtures once per test run with the committed script.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ids.hpp"

namespace testlib {

inline const std::filesystem::path& fixtures_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zinth-fixtures-" + core::new_uuid_v4());
    const std::string cmd = std::string("python3 ") + ZINTH_SOURCE_DIR + "/tests/fixtures/make_fixtures.py " + d.string();
    // A throw leaves the static uninitialised, so the next call runs the script again under a new
    // folder name.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fixture generation failed");
    return d;
  }();
  return dir;
}

inline std::filesystem::path fixture(const std::string& name) { return fixtures_dir() / name; }

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Width and height from a PNG's header.
inline std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  auto be = [&](size_t o) {
    return (uint32_t(uint8_t(png[o])) << 24) | (uint32_t(uint8_t(png[o + 1])) << 16) |
           (uint32_t(uint8_t(png[o + 2])) << 8) | uint32_t(uint8_t(png[o + 3]));
  };
  // Both sizes end at byte 24; shorter input, or bytes without the PNG name, gives 0 by 0.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be(16), be(20)};
}

}  // namespace testlib
