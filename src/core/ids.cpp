/*
 * Makes version 4 UUID text from the kernel's random bytes, and tests names before they serve as
 * path parts, the id test running the component test first and then narrowing the characters.
 */
#include "core/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace core {

namespace {

// The kernel's random source, read in full. It blocks only until the source
// is first seeded at boot.
void fill_random(unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      // A signal may interrupt the call and it may give fewer bytes than asked, so the loop goes
      // on from where the last one stopped.
      if (errno == EINTR) continue;
      throw std::runtime_error("secure random numbers are unavailable");
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  fill_random(b.data(), b.size());
  // Version 4 goes into the high half of byte 6 (0xAB becomes 0x4B), the variant bits 10 into the
  // top of byte 8 (0xFF becomes 0xBF).
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

bool is_safe_file_id(std::string_view id) {
  if (!is_plain_component(id)) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace core
