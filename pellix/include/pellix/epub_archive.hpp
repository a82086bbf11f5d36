#pragma once
// An EPUB's ZIP archive opened for reading single entries by name, with the
// same index and inflation the book reader uses: for callers that want one or
// two entries (the package document, a cover image), not the whole book.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pellix/error.hpp"

namespace pellix::epub {

class EpubArchive {
 public:
  // Reads the archive's central directory. Entry names that could escape a
  // folder are left out of the index, as the book reader leaves them out.
  static Result<EpubArchive> open(const std::filesystem::path& path);
  EpubArchive(EpubArchive&&) noexcept;
  EpubArchive& operator=(EpubArchive&&) noexcept;
  ~EpubArchive();

  // The declared (inflated) size of the entry named exactly `name`; none
  // when the archive holds no such entry.
  std::optional<std::uint64_t> declared_size(const std::string& name) const;
  // The whole entry; refused when it inflates to more than `cap` bytes,
  // whatever size it declares.
  Result<std::string> read(const std::string& name, std::uint64_t cap) const;

 private:
  struct State;
  explicit EpubArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The package document's path that a container document names: the
// full-path of its first rootfile that has one.
Result<std::string> package_path(std::string_view container);

}  // namespace pellix::epub
