#include "library/import_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "library/leftovers.hpp"

namespace library::commands {

core::Result<std::optional<ImportClaim>> ImportClaim::take(const std::filesystem::path& books_dir,
                                                           const std::string& id) {
  std::filesystem::path folder = books_dir / id;
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  if (ec) return core::fail("cannot create " + folder.string() + ": " + ec.message());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return core::fail("cannot open " + folder.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<ImportClaim>{};
    return core::fail("cannot lock " + folder.string() + ": " + std::strerror(err));
  }
  return std::optional<ImportClaim>(ImportClaim(std::move(folder), fd));
}

ImportClaim::ImportClaim(ImportClaim&& o) noexcept : folder_(std::move(o.folder_)), fd_(o.fd_) { o.fd_ = -1; }

ImportClaim::~ImportClaim() {
  if (fd_ < 0) return;
  // While still held, so that no other import is working in it.
  remove_if_empty(folder_);
  ::close(fd_);
}

}  // namespace library::commands
