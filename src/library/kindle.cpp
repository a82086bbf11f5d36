/*
 * Opens a Kindle book with pellix and either exports it as an EPUB or picks one of its images as
 * the cover. The cover search trusts the image named in the metadata first and otherwise compares
 * the sizes of a few numbered images. Both functions open the book afresh and share no state, and
 * they hand pellix's error messages on to the caller.
 */
#include "library/kindle.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/text.hpp"
#include "library/files.hpp"
#include "pellix/book.hpp"
#include "pellix/export_epub.hpp"
#include "pellix/kindle_assets.hpp"

namespace library {

namespace {

constexpr std::size_t kMaxCandidates = 8;

// The lower-cased extension after the last dot of the last component.
std::string extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return core::text::ascii_lower(name.substr(dot + 1));
}

std::string cover_extension(const std::string& path) {
  std::string ext = extension_of(path);
  // A path without a usable extension still needs one for the cover, so "images/cover" gives
  // "jpg".
  if (ext.empty() || !core::text::is_valid_utf8(ext)) return "jpg";
  return ext;
}

}  // namespace

core::Status convert_to_epub(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto book = pellix::Book::open(source);
  if (!book) return core::fail(book.error().message);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) {
    // A failed stream open need not set errno, and a code of 0 would read as success, so EIO
    // stands in for it.
    int e = errno;
    return core::fail(std::error_code(e ? e : EIO, std::generic_category()).message());
  }
  pellix::export_::epub::ExportOptions options;  // the writer's default level, pass-through chapters
  auto done = pellix::export_::epub::export_epub(options, *book, out);
  if (!done) return core::fail(done.error().message);
  // Closing flushes the last buffered bytes, so a full disk may show up only here; the stream has
  // to be tested after the close.
  out.close();
  if (!out) return core::fail("Could not write " + target.string());
  return {};
}

core::Result<std::optional<epub::Cover>> extract_cover(const std::filesystem::path& path) {
  auto book = pellix::Book::open(path);
  if (!book) return core::fail(book.error().message);
  auto load = [&](const std::string& asset) -> std::optional<std::string> {
    auto bytes = book->load_asset(std::filesystem::path(asset));
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  };
  if (const auto& cover = book->metadata().cover_image) {
    auto bytes = load(*cover);
    // A named cover that is missing or empty ends the search with no cover; the numbered images
    // are not tried.
    if (!bytes) return std::optional<epub::Cover>{};
    return std::optional<epub::Cover>(epub::Cover{std::move(*bytes), cover_extension(*cover)});
  }
  struct Candidate {
    std::uint64_t number;
    std::string path;
  };
  std::vector<Candidate> candidates;
  for (const auto& asset : book->list_assets()) {
    std::string p = core::text::lossy_utf8(asset.string());
    // With one kind of separator, the number match and extension_of both see the same path
    // components.
    std::replace(p.begin(), p.end(), '\\', '/');
    auto n = pellix::kindle_image_number(p);
    if (!n || !commands::is_cover_extension(extension_of(p))) continue;
    candidates.push_back({*n, std::move(p)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.number < b.number; });
  // Cut after the sort, so the lowest numbers stay and at most eight images are loaded.
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  std::optional<epub::Cover> best;
  for (const auto& c : candidates) {
    auto bytes = load(c.path);
    if (!bytes) continue;
    // Strictly larger, so a tie goes to the earlier image: sizes 5000, 9000 and 9000 pick the
    // second.
    if (!best || bytes->size() > best->bytes.size()) best = epub::Cover{std::move(*bytes), cover_extension(c.path)};
  }
  return best;
}

}  // namespace library
