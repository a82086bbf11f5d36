/*
 * Keeps an opened archive's byte source and its entry index together behind one pointer. The index
 * is built once, on opening; size queries are answered from it alone, while reading an entry goes
 * back to the source as well.
 */
#include "pellix/epub_archive.hpp"

#include "epub/archive.hpp"
#include "epub/parsers.hpp"
#include "io/byte_source.hpp"

namespace pellix::epub {

struct EpubArchive::State {
  io::ByteSource source;
  import::epub::ArchiveIndex index;
};

EpubArchive::EpubArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
EpubArchive::EpubArchive(EpubArchive&&) noexcept = default;
// Moving empties the source object's state pointer, so a moved-from archive must not be queried.
EpubArchive& EpubArchive::operator=(EpubArchive&&) noexcept = default;
// Defaulted here, where State is a complete type that unique_ptr can delete.
EpubArchive::~EpubArchive() = default;

Result<EpubArchive> EpubArchive::open(const std::filesystem::path& path) {
  auto source = io::ByteSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  auto index = import::epub::index_archive(*source);
  if (!index) return std::unexpected(std::move(index.error()));
  return EpubArchive(std::make_unique<State>(State{std::move(*source), std::move(*index)}));
}

std::optional<std::uint64_t> EpubArchive::declared_size(const std::string& name) const {
  auto it = state_->index.entries.find(name);
  // An unknown name gives nullopt, distinct from an entry whose length is zero.
  if (it == state_->index.entries.end()) return std::nullopt;
  return it->second.uncompressed_length;
}

Result<std::string> EpubArchive::read(const std::string& name, std::uint64_t cap) const {
  auto bytes = import::epub::read_entry_capped(state_->source, state_->index.entries, name, cap);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

Result<std::string> package_path(std::string_view container) { return parser::parse_container(container); }

}  // namespace pellix::epub
