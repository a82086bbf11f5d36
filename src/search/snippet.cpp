#include "search/snippet.hpp"

#include <algorithm>
#include <vector>

#include "search/match_query.hpp"
#include "search/text.hpp"

namespace search::repo {

namespace {

constexpr std::string_view kOpen = "<mark>";
constexpr std::string_view kClose = "</mark>";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Code points of own text kept before the first match, and in all.
constexpr size_t kBefore = 20;
constexpr size_t kWindow = 64;

// The bytes of a text's code points other than white space, one by one:
// two texts compare equal through it when they differ only in white space.
class NonWhiteBytes {
 public:
  explicit NonWhiteBytes(std::string_view s) : s_(s) {}

  // The next byte, or -1 at the end.
  int next() {
    while (at_ == end_) {
      if (end_ == s_.size()) return -1;
      at_ = end_;
      if (text::is_white_space(text::next_code_point(s_, end_))) at_ = end_;
    }
    return static_cast<unsigned char>(s_[at_++]);
  }

 private:
  std::string_view s_;
  size_t at_ = 0;   // next byte to give
  size_t end_ = 0;  // end of the code point that holds it
};

bool equal_but_white_space(std::string_view a, std::string_view b) {
  NonWhiteBytes x(a), y(b);
  while (true) {
    const int c = x.next();
    if (c != y.next()) return false;
    if (c < 0) return true;
  }
}

// The marked words of the engine's snippet, longest first, each once.
std::vector<std::string> marked_words(std::string_view snippet) {
  std::vector<std::string> words;
  size_t from = 0;
  while (true) {
    const size_t open = snippet.find(kOpen, from);
    if (open == std::string_view::npos) break;
    const size_t start = open + kOpen.size();
    const size_t close = snippet.find(kClose, start);
    if (close == std::string_view::npos) break;
    std::string word(text::trim(snippet.substr(start, close - start)));
    if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(std::move(word));
    from = close + kClose.size();
  }
  std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return words;
}

// Byte offsets of every code point of `s`, and s.size() at the end.
std::vector<size_t> code_point_starts(std::string_view s) {
  std::vector<size_t> starts;
  size_t pos = 0;
  while (pos < s.size()) {
    starts.push_back(pos);
    text::next_code_point(s, pos);
  }
  starts.push_back(s.size());
  return starts;
}

// The longest marked word that starts at byte `at` of `s`, if any.
const std::string* word_at(std::string_view s, size_t at, const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (s.compare(at, w.size(), w) == 0) return &w;
  }
  return nullptr;
}

}  // namespace

std::string_view own_chunk_text(std::string_view stored) {
  const size_t cut = stored.rfind('\n');
  if (cut == std::string_view::npos || !contains_han(stored)) return stored;
  // The word list holds exactly the own text's non-space characters.
  const std::string_view own = stored.substr(0, cut);
  if (!equal_but_white_space(own, stored.substr(cut + 1))) return stored;
  return own;
}

std::string book_snippet(std::string_view stored, std::string_view engine_snippet) {
  const std::string_view own = own_chunk_text(stored);
  const auto words = marked_words(engine_snippet);
  if (own.size() == stored.size() || words.empty()) return join_han_spaces(engine_snippet);

  const auto starts = code_point_starts(own);
  const size_t count = starts.size() - 1;
  size_t first = count;
  for (size_t i = 0; i < count && first == count; ++i) {
    if (word_at(own, starts[i], words)) first = i;
  }
  if (first == count) return join_han_spaces(engine_snippet);

  const size_t begin = first > kBefore ? first - kBefore : 0;
  const size_t end = std::min(count, begin + kWindow);
  std::string out;
  if (begin > 0) out += kEllipsis;
  for (size_t i = begin; i < end;) {
    const std::string* w = word_at(own, starts[i], words);
    if (!w) {
      out.append(own.substr(starts[i], starts[i + 1] - starts[i]));
      ++i;
      continue;
    }
    out += kOpen;
    out += *w;
    out += kClose;
    const size_t stop = starts[i] + w->size();
    while (i < count && starts[i] < stop) ++i;
  }
  if (end < count) out += kEllipsis;
  return out;
}

}  // namespace search::repo
