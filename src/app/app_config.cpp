/*
 * Builds the content-security policy and sorts URLs into those for the system and those of the
 * app's own origin. The URL tests look only at the text, and whatever fits no rule is answered
 * with false.
 */
#include "app/app_config.hpp"

#include <algorithm>
#include <cctype>

#include "app/embedded_assets.hpp"

namespace app {

std::string content_security_policy() {
  std::string script_src = "script-src 'self'";
  for (std::string_view h : script_hashes()) {
    // Hashes are added as they are, so each must already carry the single quotes that the policy
    // syntax requires.
    script_src += ' ';
    script_src += h;
  }
  // base-uri and frame-ancestors do not fall back to default-src, so they need their own entries.
  return "default-src 'self'; " + script_src +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
         "img-src 'self' zinth-asset: data: blob:; style-src 'self' 'unsafe-inline' blob:; "
         "connect-src 'self' zinth-asset: https: http://127.0.0.1:*; font-src 'self' data: blob:; "
         "worker-src 'self' blob:; frame-src 'self' blob:";
}

namespace {

// The scheme of an absolute URL, lower-cased; empty when there is none.
std::string url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string s(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return {};
  for (char& c : s) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(u));
  }
  return s;
}

}  // namespace

bool is_external_url(std::string_view url) {
  std::string scheme = url_scheme(url);
  // Something must follow the colon: "tel:" has 4 characters, not more than 3 + 1, and is refused.
  if (scheme == "mailto" || scheme == "tel") return url.size() > scheme.size() + 1;
  if (scheme == "http" || scheme == "https") {
    std::string_view rest = url.substr(scheme.size() + 1);
    return rest.starts_with("//") && rest.size() > 2;
  }
  return false;
}

bool is_app_url(std::string_view url) {
  // Exactly the origin, followed by the path (or nothing).
  if (!url.starts_with(kAppOrigin)) return false;
  std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace app
