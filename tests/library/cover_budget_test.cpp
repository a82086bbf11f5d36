// A PDF whose first page would take hours to draw is imported without a
// cover within the budget, and other PDF imports are not held up meanwhile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "library/cover_limits.hpp"
#include "library/fixtures.hpp"
#include "library/support.hpp"

using testlib::Json;

namespace {

// Long enough for an ordinary page to draw on a busy, sanitized test machine
// (forking a sanitized test process alone can take a good part of a second);
// the huge page never finishes, whatever the budget.
class CoverBudget : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZINTH_COVER_RENDER_BUDGET_MS", "6000", 1); }
  void TearDown() override { unsetenv("ZINTH_COVER_RENDER_BUDGET_MS"); }
};

std::string fx(const char* name) { return testlib::fixture(name).string(); }

TEST_F(CoverBudget, HugeImagesLeaveTheBookWithoutACoverWhileOthersProceed) {
  const std::string huge_object = fx("hugeimage.pdf");
  const std::string huge_inline = fx("hugeinline.pdf");
  const std::string letter = fx("letter.pdf");
  EXPECT_FALSE(library::pdf::check_cover_limits(huge_object));  // refused before drawing
  EXPECT_TRUE(library::pdf::check_cover_limits(huge_inline));   // only the time limit stops this one
  EXPECT_TRUE(library::pdf::check_cover_limits(letter));

  testlib::DataDir slow_dir, other_dir;
  Json slow, other;
  std::thread worker([&] { slow = slow_dir.call("library_import_books", {{"paths", {huge_inline, huge_object}}}); });
  other = other_dir.call("library_import_books", {{"paths", {letter}}});
  worker.join();

  ASSERT_EQ(other["accepted"].size(), 1u) << other.dump();
  EXPECT_TRUE(other["accepted"][0]["book"]["coverUrl"].is_string());
  ASSERT_EQ(slow["accepted"].size(), 2u) << slow.dump();
  EXPECT_EQ(slow["accepted"][0]["book"]["title"], "Huge Inline");
  EXPECT_EQ(slow["accepted"][1]["book"]["title"], "Huge Image");
  for (const auto& a : slow["accepted"]) {
    EXPECT_EQ(a["book"]["coverUrl"], nullptr) << a;
    const Json md = Json::parse(a["book"]["metadata"].get<std::string>());
    EXPECT_TRUE(!md.contains("cover") || md["cover"].is_null()) << md;
  }
  for (auto& e : std::filesystem::recursive_directory_iterator(slow_dir.state().books_dir)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
  }
}

}  // namespace
