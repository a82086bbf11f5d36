#include "search/segmenter.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "search/text.hpp"

namespace search::repo {

namespace {

// The one word breaker of the process. ICU's word iterator cuts runs of Han
// characters with its built-in dictionary; whitespace comes out as pieces of
// its own. The iterator is made on first use, under the lock, so concurrent
// first users wait for one construction; a failed construction is tried
// again by the next user rather than disabling segmentation for good.
class Segmenter {
 public:
  // The boundaries (byte offsets into `text`) of the precise cut, first
  // boundary 0, last boundary text.size().
  core::Result<std::vector<int64_t>> cut(std::string_view text) {
    std::lock_guard lock(mu_);
    try {
      if (!iter_) {
        UErrorCode st = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), st));
        if (U_FAILURE(st) || !bi) return core::fail(std::string("segmenter_failed: ") + u_errorName(st));
        iter_ = std::move(bi);
      }
      UErrorCode st = U_ZERO_ERROR;
      UText ut = UTEXT_INITIALIZER;
      utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &st);
      if (U_FAILURE(st)) return core::fail(std::string("segmenter_failed: ") + u_errorName(st));
      iter_->setText(&ut, st);
      std::vector<int64_t> bounds;
      if (U_SUCCESS(st)) {
        for (int32_t b = iter_->first(); b != icu::BreakIterator::DONE; b = iter_->next()) bounds.push_back(b);
      }
      // Detach the iterator from the caller's text before the lock goes.
      iter_->setText(empty_);
      utext_close(&ut);
      if (U_FAILURE(st)) return core::fail(std::string("segmenter_failed: ") + u_errorName(st));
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

Segmenter& segmenter() {
  static Segmenter instance;
  return instance;
}

}  // namespace

core::Result<std::optional<std::vector<std::string>>> segment_han(std::string_view text) {
  if (!contains_han(text)) return std::optional<std::vector<std::string>>{};
  auto bounds = segmenter().cut(text);
  if (!bounds) return core::fail(std::move(bounds).error());
  std::vector<std::string> words;
  const auto& b = *bounds;
  for (size_t i = 1; i < b.size(); ++i) {
    if (b[i - 1] < 0 || b[i] > static_cast<int64_t>(text.size()) || b[i] < b[i - 1]) continue;
    auto piece = text::trim(text.substr(static_cast<size_t>(b[i - 1]), static_cast<size_t>(b[i] - b[i - 1])));
    if (!piece.empty()) words.emplace_back(piece);
  }
  if (words.empty()) return std::optional<std::vector<std::string>>{};
  return std::optional<std::vector<std::string>>(std::move(words));
}

}  // namespace search::repo
