#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "codex/bridge.hpp"

// The version the program reports (the development server's "/version", the
// agents' client name, the window's About) is the front end's package version.
TEST(AppVersion, IsThePackageVersion) {
  std::ifstream in(ZINTH_SOURCE_DIR "/ui/package.json");
  ASSERT_TRUE(in.good());
  const auto package = nlohmann::json::parse(in);
  const std::string version = package.at("version").get<std::string>();
  EXPECT_EQ(version, ZINTH_VERSION);
  EXPECT_EQ(version, codex::kClientVersion);
}
