// Pure parts of the desktop shell: the asset scope, the URLs handed to the
// system, event names and the security policy.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>

#include "app/app_config.hpp"
#include "app/asset_scope.hpp"
#include "app/bridge_scripts.hpp"
#include "app/embedded_assets.hpp"
#include "app/shell.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, since opening a stream for writing does not create
// them. An existing file is overwritten.
void write(const fs::path& p, const char* text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The path must be absolute, because its leading slash is what ends the host name. Nothing is
// percent-encoded here, so the cases that need escapes spell them out by hand.
std::string asset_url(const fs::path& p) { return "zinth-asset://localhost" + p.string(); }

}  // namespace

TEST(AssetScope, ServesOnlyRegularFilesBelowBooks) {
  testing_support::TempDir tmp;
  fs::path lib = tmp.path() / "library";
  fs::path books = lib / "books";
  write(books / "b1" / "cover.png", "png");
  write(books / "b1" / "with space.epub", "epub");
  write(lib / "tolvan.sqlite3", "db");
  write(tmp.path() / "books-evil" / "x.txt", "x");
  // A relative link target is resolved from the link's own folder: two steps up from books/b1 is
  // library, where the database lies.
  fs::create_symlink("../../tolvan.sqlite3", books / "b1" / "db-link");
  fs::create_symlink(lib, books / "lib-link");
  // This link stays inside books and is served, so links are judged by where they lead and not
  // refused as such.
  fs::create_symlink("cover.png", books / "b1" / "inner-link.png");

  struct Case {
    std::string url;
    bool served;
  };
  // The query and fragment are dropped and escapes are decoded before the path is judged, so %2F
  // acts as a separator and %2e%2e as a dot segment. Dot segments are refused even when they would
  // lead back inside books. An encoded zero byte, a malformed escape and any other host are
  // refused as well.
  const Case cases[] = {
      {asset_url(books / "b1" / "cover.png"), true},
      {asset_url(books / "b1" / "cover.png") + "?v=2#x", true},
      {"zinth-asset://localhost" + (books / "b1").string() + "/with%20space.epub", true},
      {"zinth-asset://localhost" + (books / "b1").string() + "%2Fcover.png", true},
      {asset_url(books / "b1" / "inner-link.png"), true},
      {asset_url(lib / "tolvan.sqlite3"), false},
      {asset_url(books / "b1" / "db-link"), false},
      {asset_url(books / "lib-link" / "tolvan.sqlite3"), false},
      {asset_url(books / "b1" / ".." / ".." / "tolvan.sqlite3"), false},
      {asset_url(books / "b1" / ".." / "b1" / "cover.png"), false},  // no dot segments at all
      {"zinth-asset://localhost" + (books / "b1").string() + "/%2e%2e/%2E%2E/tolvan.sqlite3", false},
      {"zinth-asset://localhost" + (books / "b1").string() + "/./cover.png", false},
      {asset_url(tmp.path() / "books-evil" / "x.txt"), false},  // a sibling sharing the prefix
      {asset_url(books / "b1"), false},                         // a folder
      {asset_url(books), false},
      {asset_url(books / "b1" / "missing.png"), false},
      {"zinth-asset://localhost" + (books / "b1").string() + "/cover.png%00.txt", false},
      {"zinth-asset://localhost" + (books / "b1").string() + "/%zz", false},
      {"zinth-asset://evil" + (books / "b1" / "cover.png").string(), false},
      {"zinth-asset://localhostx" + (books / "b1" / "cover.png").string(), false},
      {"zinth-asset://localhost/etc/passwd", false},
  };
  for (const auto& c : cases) {
    app::AssetLookup r = app::resolve_asset_url(c.url, books);
    EXPECT_EQ(static_cast<bool>(r), c.served) << c.url;
  }
  // The two refusals are told apart: a missing file inside books is NotFound, while an existing
  // file outside it is OutsideScope.
  EXPECT_EQ(app::resolve_asset_url(asset_url(books / "b1" / "missing.png"), books).refusal,
            app::AssetRefusal::NotFound);
  EXPECT_EQ(app::resolve_asset_url(asset_url(lib / "tolvan.sqlite3"), books).refusal,
            app::AssetRefusal::OutsideScope);
}

TEST(ExternalUrls, OnlyWebMailAndTelephone) {
  // The scheme is compared without regard to case, and a scheme alone is not enough: web addresses
  // need both slashes and something after them, mailto needs a recipient. The app's own scheme
  // does not count as external.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
      {"tel:+123", true},              {"http:", false},             {"https:/x", false},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false}, {"zinth://app/index.html", false},
      {"smb://host/share", false},     {"", false},                  {"mailto:", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(app::is_external_url(url), allowed) << url;
}

// The host must be exactly app: a longer name, an added port or the asset scheme makes it another
// origin, while path and fragment are free.
TEST(AppUrls, OnlyTheAppOrigin) {
  EXPECT_TRUE(app::is_app_url("zinth://app/index.html"));
  EXPECT_TRUE(app::is_app_url("zinth://app/#/library"));
  EXPECT_FALSE(app::is_app_url("zinth://app.evil/index.html"));
  EXPECT_FALSE(app::is_app_url("zinth://apps/index.html"));
  EXPECT_FALSE(app::is_app_url("zinth://app:1/index.html"));
  EXPECT_FALSE(app::is_app_url("zinth-asset://localhost/x"));
}

TEST(EventNames, LettersDigitsAndFourMarks) {
  EXPECT_TRUE(app::is_valid_event_name("library://import-progress"));
  EXPECT_TRUE(app::is_valid_event_name("claude-code://0f3a_b"));
  EXPECT_FALSE(app::is_valid_event_name(""));
  EXPECT_FALSE(app::is_valid_event_name("a b"));
  // Quotes, brackets and semicolons are refused; placed in a quoted script string, this name would
  // end the string and run as code.
  EXPECT_FALSE(app::is_valid_event_name("x');alert(1);//"));
}

TEST(SecurityPolicy, StrictAndCarriesEveryScriptHash) {
  std::string csp = app::content_security_policy();
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Catches inline scripts being allowed right after 'self'; the hashes are there to admit the
  // scripts by content.
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  // Each script's hash, computed here from the embedded bytes, is in the list.
  size_t scripts = 0;
  for (const auto& f : app::embedded_files()) {
    if (!f.path.ends_with(".js") && !f.path.ends_with(".mjs")) continue;
    ++scripts;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(f.data, f.size, digest);
    // A 32-byte digest encodes to 44 characters: 30 bytes give 40, and the last two give three
    // more and one equals sign. EVP_EncodeBlock also writes a closing zero byte, so 45 of the 64
    // bytes are used and the buffer can be read as a C string.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    std::string want = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
    auto hashes = app::script_hashes();
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), want), hashes.end()) << f.path;
  }
  // Without this, an empty set of embedded files would let the loop pass with nothing checked.
  EXPECT_GT(scripts, 0u);
  // Every script was found above, so equal counts also rule out left-over hashes, provided no two
  // scripts have the same content.
  EXPECT_EQ(app::script_hashes().size(), scripts);
  for (auto h : app::script_hashes()) {
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
    // The fixed part is 9 characters long, which makes each entry 53.
    EXPECT_EQ(h.size(), std::string_view("'sha256-'").size() + 44) << h;
    EXPECT_NE(csp.find(h), std::string::npos);
  }
}
