// The parts of the protection that need no cipher: where the key lives and
// how a protected value looks. Sealing and opening are in secret_cipher.cpp.
#include "app_kv/secret_box.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace app_kv::secret_box {

std::filesystem::path key_path() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    base = std::filesystem::path(h) / ".config";
  } else {
    base = "/tmp";
  }
  return base / "com.orvel.tolvan" / "secret.key";
}

bool is_protected(std::string_view stored) {
  try {
    auto v = nlohmann::json::parse(stored);
    return v.is_object() && v.size() == 1 && v.contains(std::string(kMarker)) && v.begin()->is_string();
  } catch (...) {
    return false;
  }
}

}  // namespace app_kv::secret_box
