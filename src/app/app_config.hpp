#pragma once
// The shell's fixed configuration: the one window, the program's identity,
// the custom schemes and the security policy of the pages it serves.
#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view kProductName = "zinth";
// The version from the front end's package.json (see CMakeLists.txt).
inline constexpr std::string_view kVersion = ZINTH_VERSION;
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "zinth";
inline constexpr int kWindowWidth = 976;
inline constexpr int kWindowHeight = 680;

// The front end: zinth://app/index.html.
inline constexpr std::string_view kAppScheme = "zinth";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "zinth://app";
inline constexpr std::string_view kStartUrl = "zinth://app/index.html";

// Book files and covers: zinth-asset://localhost/<percent-encoded absolute path>.
inline constexpr std::string_view kAssetScheme = "zinth-asset";
inline constexpr std::string_view kAssetHost = "localhost";

// The content-security policy sent with every page of the front end; the
// hashes of the embedded scripts join `script-src`.
std::string content_security_policy();

// True for the URLs the shell hands to the system: http, https, mailto, tel.
bool is_external_url(std::string_view url);

// True when `url` belongs to the front end's own origin (zinth://app/…).
bool is_app_url(std::string_view url);

}  // namespace app
