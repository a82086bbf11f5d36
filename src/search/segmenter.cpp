#include "search/segmenter.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "search/text.hpp"

namespace search::repo {

namespace {

// The one word breaker of the process. ICU's word iterator cuts runs of Han
// characters with its built-in dictionary; whitespace comes out as pieces of
// its own. Only the cut itself runs under the lock: the text is converted
// before and the pieces are copied out after. The iterator is made on first use, under the lock, so concurrent
// first users wait for one construction; a failed construction is tried
// again by the next user rather than disabling segmentation for good.
class Segmenter {
 public:
  // The boundaries of the precise cut of `text`, as UTF-16 offsets.
  core::Result<std::vector<int32_t>> cut(const icu::UnicodeString& text) {
    std::lock_guard lock(mu_);
    try {
      if (!iter_) {
        UErrorCode st = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), st));
        if (U_FAILURE(st) || !bi) return core::fail(std::string("segmenter_failed: ") + u_errorName(st));
        iter_ = std::move(bi);
      }
      iter_->setText(text);
      std::vector<int32_t> bounds;
      for (int32_t b = iter_->first(); b != icu::BreakIterator::DONE; b = iter_->next()) bounds.push_back(b);
      // Detach the iterator from the caller's text before the lock goes.
      iter_->setText(empty_);
      return bounds;
    } catch (const std::exception& e) {
      return core::fail(std::string("segmenter_failed: ") + e.what());
    }
  }

 private:
  std::mutex mu_;
  std::unique_ptr<icu::BreakIterator> iter_;
  icu::UnicodeString empty_;
};

// `text` as UTF-16, with the byte offset in `text` of every UTF-16 offset
// (one more entry than units, for the end).
struct Utf16Text {
  icu::UnicodeString units;
  std::vector<uint32_t> byte_at;
};

Utf16Text to_utf16(std::string_view s) {
  Utf16Text t;
  t.byte_at.reserve(s.size() + 1);
  size_t pos = 0;
  while (pos < s.size()) {
    const auto at = static_cast<uint32_t>(pos);
    const char32_t c = text::next_code_point(s, pos);
    t.units.append(static_cast<UChar32>(c));
    t.byte_at.push_back(at);
    if (c > 0xFFFF) t.byte_at.push_back(at);
  }
  t.byte_at.push_back(static_cast<uint32_t>(s.size()));
  return t;
}

Segmenter& segmenter() {
  static Segmenter instance;
  return instance;
}

}  // namespace

core::Result<std::optional<std::vector<std::string>>> segment_han(std::string_view text) {
  if (!contains_han(text)) return std::optional<std::vector<std::string>>{};
  const Utf16Text u = to_utf16(text);
  auto bounds = segmenter().cut(u.units);
  if (!bounds) return core::fail(std::move(bounds).error());
  std::vector<std::string> words;
  const auto& b = *bounds;
  const auto units = static_cast<int32_t>(u.byte_at.size() - 1);
  for (size_t i = 1; i < b.size(); ++i) {
    if (b[i - 1] < 0 || b[i] > units || b[i] <= b[i - 1]) continue;
    const uint32_t from = u.byte_at[static_cast<size_t>(b[i - 1])];
    const uint32_t to = u.byte_at[static_cast<size_t>(b[i])];
    auto piece = text::trim(text.substr(from, to - from));
    if (!piece.empty()) words.emplace_back(piece);
  }
  if (words.empty()) return std::optional<std::vector<std::string>>{};
  return std::optional<std::vector<std::string>>(std::move(words));
}

}  // namespace search::repo
