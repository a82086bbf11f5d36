// Sealing and opening "secret." values with AES-256-GCM under the per-user
// key, created here on first use. Part of the large-library module
// (src/extras): the command-line tool and the tool servers start without
// the cipher library and load it when a secret is read or written.
#include "app_kv/secret_box.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/fd.hpp"
#include "core/ids.hpp"

namespace app_kv::secret_box {

namespace {

constexpr size_t kKeyLen = 32;
// OpenSSL's default nonce length for GCM. The init calls below rely on that default, so another
// length would also have to be set on the context.
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

using Key = std::array<unsigned char, kKeyLen>;

core::Result<Key> read_key_file(const std::filesystem::path& p) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_CLOEXEC keeps
  // the descriptor out of programs started later.
  core::Fd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return core::fail("secret key unavailable");
  const int fd = file.get();
  struct stat st {};
  // Checked on the open descriptor, not the path, so the file that passes is the one read below. A
  // key of any other length is refused, never padded or cut.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeyLen)) {
    return core::fail("secret key file is damaged: " + p.string());
  }
  Key k{};
  size_t got = 0;
  while (got < kKeyLen) {
    ssize_t n = ::read(fd, k.data() + got, kKeyLen - got);
    if (n <= 0) return core::fail("secret key file is damaged: " + p.string());
    got += static_cast<size_t>(n);
  }
  return k;
}

// Reads the key, creating it atomically when missing: the new key is written
// to a private temporary file and linked into place, so two processes that
// race both end up with the one key that won.
core::Result<Key> load_or_create_key() {
  const auto path = key_path();
  if (auto k = read_key_file(path)) return k;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return core::fail("cannot create secret key folder: " + ec.message());
  // A file that exists but could not be read lands here, and its error is returned. Replacing it
  // with a new key would leave every value sealed under the old one unreadable.
  if (std::filesystem::exists(path)) return read_key_file(path);

  Key k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) return core::fail("secure random numbers are unavailable");
  // In the key's own folder because a hard link cannot cross file systems. The random name keeps
  // racing processes off each other's file.
  const auto tmp = path.parent_path() / (".secret.key." + core::new_uuid_v4());
  {
    core::Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) return core::fail("cannot create secret key file: " + path.string());
    const int fd = file.get();
    // The bytes are flushed before the link below gives them their final name, so the key's name
    // is not put on a half-written file. A short write counts as a failure.
    if (::write(fd, k.data(), k.size()) != static_cast<ssize_t>(k.size()) || ::fsync(fd) != 0) {
      std::filesystem::remove(tmp, ec);
      return core::fail("cannot write secret key file: " + path.string());
    }
  }
  // Unlike a rename, link refuses to replace an existing file, so a key installed by another
  // process in the meantime stays.
  int rc = ::link(tmp.c_str(), path.c_str());
  std::filesystem::remove(tmp, ec);
  if (rc != 0 && errno != EEXIST) return core::fail("cannot install secret key file: " + path.string());
  // Read back instead of returning `k`: after a lost race the file holds the other process's key,
  // and `k` must not be used.
  return read_key_file(path);
}

std::string b64_encode(const std::vector<unsigned char>& in) {
  // Four characters for each started group of three bytes: 30 bytes give 4 * (32 / 3) = 40.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

core::Result<std::vector<unsigned char>> b64_decode(const std::string& in) {
  if (in.size() % 4 != 0) return core::fail("bad encoding");
  std::vector<unsigned char> out(3 * (in.size() / 4));
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return core::fail("bad encoding");
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "QQ==" decodes to 3
  // bytes, has 2 of padding and leaves 1.
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

core::Result<std::string> protect(std::string_view key_name, std::string_view clear_json) {
  auto key = load_or_create_key();
  if (!key) return core::fail(key.error());
  // Laid out as nonce, cipher text, tag. GCM cipher text is as long as its input, so the
  // 2-character text 42 takes 12 + 2 + 16 = 30 bytes.
  std::vector<unsigned char> blob(kNonceLen + clear_json.size() + kTagLen);
  // A new nonce for each call, also when the same key is set again: GCM loses its protection when
  // a nonce repeats under one key.
  if (RAND_bytes(blob.data(), static_cast<int>(kNonceLen)) != 1) return core::fail("secure random numbers are unavailable");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The update without an output buffer feeds in the key name as authenticated data, which has to
  // come before the text. It is not stored, but ties the value to its name: copied to another
  // key's row, it will not open. The tag can be fetched only after the final call.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), blob.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(key_name.data()),
                              static_cast<int>(key_name.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceLen, &len,
                              reinterpret_cast<const unsigned char*>(clear_json.data()),
                              static_cast<int>(clear_json.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceLen + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                                blob.data() + kNonceLen + clear_json.size()) == 1;
  if (!ok) return core::fail("secret_protect_failed");
  nlohmann::json stored = {{std::string(kMarker), b64_encode(blob)}};
  return stored.dump();
}

core::Result<std::string> unprotect(std::string_view key_name, std::string_view stored) {
  std::string encoded;
  try {
    encoded = nlohmann::json::parse(stored).at(std::string(kMarker)).get<std::string>();
  } catch (...) {
    return core::fail("secret_unprotect_failed");
  }
  auto blob = b64_decode(encoded);
  // Keeps the subtraction for `n` from wrapping below zero: a blob must hold at least 12 + 16 = 28
  // bytes, and one of 30 leaves 2 bytes of text.
  if (!blob || blob->size() < kNonceLen + kTagLen) return core::fail("secret_unprotect_failed");
  auto key = load_or_create_key();
  if (!key) return core::fail("secret_unprotect_failed: " + key.error());
  const size_t n = blob->size() - kNonceLen - kTagLen;
  std::string clear(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // Mirrors the calls in `protect`, with the same key name as authenticated data. The tag has to
  // be set before the final call, which compares it; a different encryption key, another name or a
  // changed byte fails there. Until then `clear` holds unverified bytes, so it is returned only
  // when the whole chain succeeded.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), blob->data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(key_name.data()),
                              static_cast<int>(key_name.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()), &len,
                              blob->data() + kNonceLen, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen),
                                blob->data() + kNonceLen + n) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()) + len, &len) == 1;
  if (!ok) return core::fail("secret_unprotect_failed");
  return clear;
}

}  // namespace app_kv::secret_box
