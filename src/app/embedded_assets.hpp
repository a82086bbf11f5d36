#pragma once
// The front-end files carried inside the program, and the script hashes of
// the security policy; defined by the source that embed_assets.cmake
// generates for each executable.
#include <cstddef>
#include <span>
#include <string_view>

namespace app {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/…"
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedFile> embedded_files();

// "'sha256-<Base64 digest>'" of every script file, in path order.
std::span<const std::string_view> script_hashes();

}  // namespace app
