/*
 * Serves byte ranges of a book from one of two backings, an open descriptor or a memory buffer,
 * told apart by whether fd is negative. Copies of a ByteSource share one State, and the last to go
 * closes the descriptor. SourceReader keeps a position of its own and fetches through read_at, so
 * several readers over one source do not disturb each other.
 */
#include "io/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellix::io {

struct ByteSource::State {
  int fd = -1;
  std::uint64_t length = 0;
  std::vector<std::uint8_t> memory;  // used when fd < 0
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

Result<ByteSource> ByteSource::open(const std::filesystem::path& path) {
  // The state exists before the descriptor does, so the early returns below close it through the
  // destructor.
  auto st = std::make_shared<State>();
  // Without blocking, so that a FIFO never holds the reader up at open; its
  // reads are positional, which only a regular file serves.
  st->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (st->fd < 0) return std::unexpected(Error::os_errno(errno));
  struct stat info {};
  if (::fstat(st->fd, &info) != 0) return std::unexpected(Error::os_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::invalid_input("not a regular file"));
  st->length = static_cast<std::uint64_t>(info.st_size);
  return ByteSource(std::move(st));
}

ByteSource ByteSource::from_bytes(std::vector<std::uint8_t> bytes) {
  auto st = std::make_shared<State>();
  // The size is taken before the move gives the vector's contents away.
  st->length = bytes.size();
  st->memory = std::move(bytes);
  return ByteSource(std::move(st));
}

std::uint64_t ByteSource::len() const { return state_->length; }

Result<std::vector<std::uint8_t>> ByteSource::read_at(std::uint64_t offset, std::uint64_t length) const {
  std::vector<std::uint8_t> out;
  // Returning here keeps the subtraction below from wrapping. With 100 bytes held, offset 90 and
  // length 20 give n = 10.
  if (offset >= state_->length) return out;
  std::uint64_t n = std::min(length, state_->length - offset);
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return out;
  if (state_->fd < 0) {
    std::memcpy(out.data(), state_->memory.data() + offset, out.size());
    return out;
  }
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::pread(state_->fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::os_errno(errno));
    }
    // The file has become shorter than the length taken at open; the buffer is then cut to what
    // was read.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

Result<std::size_t> SourceReader::read(std::span<std::uint8_t> buffer) {
  if (pos_ >= source_.len()) return 0;
  auto bytes = source_.read_at(pos_, std::min<std::uint64_t>(buffer.size(), source_.len() - pos_));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!bytes->empty()) std::memcpy(buffer.data(), bytes->data(), bytes->size());
  pos_ += bytes->size();
  return bytes->size();
}

Result<std::uint64_t> SourceReader::seek(Whence whence, std::int64_t offset) {
  std::int64_t base = whence == Whence::Start ? 0
                      : whence == Whence::End ? static_cast<std::int64_t>(source_.len())
                                              : static_cast<std::int64_t>(pos_);
  std::int64_t target = 0;
  // An overflow or a negative target leaves pos_ unchanged. A target past the end is accepted, and
  // read then returns 0 there.
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    return std::unexpected(Error::invalid_input("Seek before 0"));
  pos_ = static_cast<std::uint64_t>(target);
  return pos_;
}

}  // namespace pellix::io
