/*
 * Locks a book's folder with a non-blocking exclusive flock, creating it first if needed, and
 * removes the folder on release if nothing was put in it.
 */
#include "library/import_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "core/ids.hpp"
#include "library/leftovers.hpp"

namespace library::commands {

core::Result<std::optional<ImportClaim>> ImportClaim::take(const std::filesystem::path& books_dir,
                                                           const std::string& id) {
  assert(core::is_plain_component(id) && "the caller checks the id before it names a folder");
  std::filesystem::path folder = books_dir / id;
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  if (ec) return core::fail("cannot create " + folder.string() + ": " + ec.message());
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return core::fail("cannot open " + folder.string() + ": " + std::strerror(errno));
  // The flock belongs to this one open of the folder, so a second take in the same process is
  // turned away just like one in another process.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return std::optional<ImportClaim>{};
    return core::fail("cannot lock " + folder.string() + ": " + std::strerror(err));
  }
  return std::optional<ImportClaim>(ImportClaim(std::move(folder), std::move(fd)));
}

ImportClaim::~ImportClaim() {
  // take moves the claim into its result, and the moved-from temporary must not remove the folder
  // its successor still holds.
  if (!fd_) return;
  // While still held (`fd_` closes after this body), so that no other import
  // is working in it.
  remove_if_empty(folder_);
}

}  // namespace library::commands
