/*
 * Picks a reader by file extension, wraps it in a Book and forwards calls to it. Calls that load
 * content or collect warnings hold importer_lock_; the plain accessors reach the reader without
 * it. load_chapter puts a cache in front of the reader: it looks up under a shared lock, compiles
 * under the importer lock and stores under an exclusive lock, never holding the cache and importer
 * locks together.
 */
#include "pellix/book.hpp"

#include <map>
#include <shared_mutex>

#include "book_chapters.hpp"
#include "import/importer.hpp"
#include "import/openers.hpp"
#include "ir/chapter.hpp"
#include "util/ascii.hpp"
#include "util/text_decode.hpp"

namespace pellix {

namespace {

// Takes the text after the last dot: "a.tar.gz" gives "gz" and "book." an empty string. A name
// whose only dot comes first, such as ".epub", has no extension.
std::optional<std::string> extension_of(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

struct ChapterCache {
  std::shared_mutex lock;
  bool broken = false;  // set when an insertion failed abnormally
  std::map<ChapterId, std::shared_ptr<const ir::Chapter>> chapters;
};

// What the chapter loading needs of a book's private parts.
struct BookAccess {
  static Importer& importer(Book& b) { return *b.importer_; }
  static std::mutex& importer_lock(Book& b) { return *b.importer_lock_; }
  static ChapterCache& cache(Book& b) { return *b.ir_cache_; }
};

// The mutex lives on the heap because std::mutex cannot move, while Book must.
Book::Book(std::unique_ptr<Importer> importer)
    : importer_(std::move(importer)),
      importer_lock_(std::make_unique<std::mutex>()),
      ir_cache_(std::make_shared<ChapterCache>()) {}
// A moved-from Book holds null pointers, so it may only be destroyed or assigned to.
Book::Book(Book&&) noexcept = default;
Book& Book::operator=(Book&&) noexcept = default;
Book::~Book() = default;

const Metadata& Book::metadata() const { return importer_->metadata(); }
std::span<const TocEntry> Book::toc() const { return importer_->toc(); }
std::span<const Landmark> Book::landmarks() const { return importer_->landmarks(); }
std::span<const SpineItem> Book::spine() const { return importer_->spine(); }
std::optional<std::string_view> Book::source_id(ChapterId id) const { return importer_->source_id(id); }
std::vector<std::filesystem::path> Book::list_assets() const { return importer_->list_assets(); }
bool Book::requires_normalized_export() const { return importer_->requires_normalized_export(); }

Result<Book> Book::open(const std::filesystem::path& path) {
  auto unknown = [&] { return std::unexpected(Error::invalid_input("unknown file format: " + path.string())); };
  auto ext = extension_of(path);
  if (!ext || !util::is_valid_utf8(*ext)) return unknown();
  *ext = util::ascii_lowered(*ext);
  // A placeholder: each branch that reaches the check below overwrites it.
  Result<std::unique_ptr<Importer>> r = std::unexpected(Error::other(""));
  if (*ext == "epub") {
    r = import::open_epub(path);
  } else if (*ext == "azw3") {
    r = import::open_azw3(path);
  } else if (*ext == "mobi") {
    r = import::open_mobi(path);
  } else if (*ext == "kfx") {
    r = import::open_kfx(path);
  } else if (*ext == "md" || *ext == "txt") {
    return std::unexpected(Error::unsupported("Text and Markdown formats are export-only"));
  } else {
    return unknown();
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return Book(std::move(*r));
}

Result<Bytes> Book::load_raw(ChapterId id) {
  std::lock_guard g(*importer_lock_);
  return importer_->load_raw(id);
}

Result<Bytes> Book::load_asset(const std::filesystem::path& path) {
  std::lock_guard g(*importer_lock_);
  return importer_->load_asset(path);
}

std::vector<std::string> Book::warnings() {
  std::lock_guard g(*importer_lock_);
  // Moves the reader's new warnings into warnings_, so repeated calls still return the full list.
  for (auto& w : importer_->take_warnings()) warnings_.push_back(std::move(w));
  return warnings_;
}

void Book::warn(std::string message) {
  std::lock_guard g(*importer_lock_);
  // Collecting the reader's warnings before adding this one keeps the list oldest first.
  for (auto& w : importer_->take_warnings()) warnings_.push_back(std::move(w));
  warnings_.push_back(std::move(message));
}

Result<std::shared_ptr<const ir::Chapter>> load_chapter(Book& book, ChapterId id) {
  ChapterCache& cache = BookAccess::cache(book);
  const auto poisoned = [] { return std::unexpected(Error::other("IR cache lock poisoned")); };
  {
    std::shared_lock read(cache.lock);
    if (cache.broken) return poisoned();
    auto it = cache.chapters.find(id);
    if (it != cache.chapters.end()) return it->second;
  }
  // Two threads that miss the same id both compile it, one after the other; the later insertion
  // replaces the earlier, and each caller keeps its own chapter.
  Result<ir::Chapter> compiled = [&] {
    std::lock_guard g(BookAccess::importer_lock(book));
    return BookAccess::importer(book).load_chapter(id);
  }();
  // Failures are not cached, so the next request tries again.
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  auto chapter = std::make_shared<const ir::Chapter>(std::move(*compiled));
  std::unique_lock write(cache.lock);
  if (cache.broken) return poisoned();
  try {
    cache.chapters.insert_or_assign(id, chapter);
  } catch (...) {
    // From here on every call fails, even for chapters already cached.
    cache.broken = true;
    throw;
  }
  return chapter;
}

}  // namespace pellix
