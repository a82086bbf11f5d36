// Reading a whole file through an owned descriptor, and the opener for files
// from outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/fd.hpp"

namespace {

namespace fs = std::filesystem;

struct ScratchDir {
  fs::path path = fs::temp_directory_path() / ("zinth-fd-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() { fs::remove_all(path); }
};

TEST(CoreFd, ReadToEndTakesTheFileAsItIsWhateverSizeWasExpected) {
  ScratchDir dir;
  const fs::path file = dir.path / "f.bin";
  std::string body(20000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  std::ofstream(file, std::ios::binary) << body;
  // Exact, smaller (the file grew since it was measured), larger (it shrank), none.
  for (size_t expected : {body.size(), size_t{10}, body.size() * 2, size_t{0}}) {
    auto f = core::open_regular(file);
    ASSERT_TRUE(f) << f.error();
    auto text = core::read_to_end(f->fd, expected);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, body) << "expected " << expected;
  }
}

TEST(CoreFd, OutsideFilesMustBeRegularAndReadFailuresAreReported) {
  ScratchDir dir;
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = core::open_regular(fifo);  // returns at once instead of waiting for a writer
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "not a regular file");
  EXPECT_EQ(core::open_regular(dir.path / "none").error(), "No such file or directory");

  core::Fd dir_fd(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd);
  auto text = core::read_to_end(dir_fd);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Is a directory");
}

}  // namespace
