// What crashes and hostile folders leave in place of the index files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/dead_pid.hpp"
#include "support/temp_dir.hpp"
#include "vector/synthetic.hpp"
#include "vector/hnsw/hnsw.hpp"

namespace fs = std::filesystem;
using testing_support::dead_stamp;

namespace {

// Plants pipes and abandoned files under the names an index uses, then checks what query and build
// make of them. One test swaps each finished file for a FIFO; the other uses touch to leave
// temporaries of ended and live processes, and expects a build to delete just its own book's stale
// ones.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(HnswLeftovers, FifoInPlaceOfTheGraphIsRefusedWithoutBlocking) {
  testing_support::TempDir dir;
  auto vs = vector_test::random_vectors(8, 3, 1);
  ASSERT_TRUE(vector::hnsw::build(dir.path(), "b", 3, vs));
  for (const char* name : {"b.hnsw.graph", "b.hnsw.data"}) {
    fs::rename(dir / name, dir / "kept");
    // Opening a FIFO for reading normally waits for a writer, and this test has none, so a
    // blocking open would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    auto r = vector::hnsw::query(dir.path(), "b", vs[0], 3);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "not a regular file") << name;
    fs::remove(dir / name);
    // Restored so that the next round has one bad file at a time and the last query a whole pair.
    fs::rename(dir / "kept", dir / name);
  }
  EXPECT_TRUE(vector::hnsw::query(dir.path(), "b", vs[0], 3));
}

TEST(HnswLeftovers, BuildRemovesTemporariesOfEndedProcessesOnly) {
  testing_support::TempDir dir;
  const std::string ended = dead_stamp();
  // This test's own process number, so certain to be running.
  const std::string live = std::to_string(::getpid()) + "-5e1d";
  const std::vector<std::string> stale = {
      "b_tmp_" + ended + ".hnsw.graph", "b_tmp_" + ended + ".hnsw.data",
      "b_tmp_9f3a7c2e-4b1d-4e8a-9c3f-1a2b3c4d5e6f.hnsw.graph",  // no process part
  };
  const std::vector<std::string> kept = {
      "b_tmp_" + live + ".hnsw.graph",   // being written by a live process
      "c_tmp_" + ended + ".hnsw.graph",  // another book's
      "b_tmp_" + ended + ".hnsw.other",
  };
  for (const auto& n : stale) touch(dir / n);
  for (const auto& n : kept) touch(dir / n);
  ASSERT_TRUE(vector::hnsw::build(dir.path(), "b", 3, vector_test::random_vectors(8, 3, 1)));
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::exists(dir / "b.hnsw.graph"));
  EXPECT_TRUE(fs::exists(dir / "b.hnsw.data"));
}

}  // namespace
