#include "mobi/text_sections.hpp"

#include <algorithm>
#include <initializer_list>

namespace pellix::mobi {

namespace {

// How many open elements are followed; deeper markup is refused by the repair.
constexpr std::size_t kMaxOpen = 2048;
// How far down the open elements an end tag looks for its start tag.
constexpr std::size_t kEndTagSearch = 64;

bool in(std::string_view n, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), n) != set.end();
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool name_char(char c) {
  return letter(c) || (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '-' || c == '.';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Elements that hold nothing, or whose end the parser finds by itself in
// every place a cut may go: they are not followed as open.
bool not_followed(std::string_view n) {
  return in(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "image", "input",
                "keygen", "link", "meta", "param", "source", "track", "wbr", "p", "html", "head", "body",
                "mbp:pagebreak"});
}

// Elements whose content is text up to their end tag.
bool raw_text(std::string_view n) {
  return in(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript",
                "plaintext"});
}

// Elements the parser opens again after an end tag of an element around them
// closed them, until their own end tag comes.
bool formatting(std::string_view n) {
  return in(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Start tags that close an open paragraph wherever they stand: a cut before
// one changes nothing the parser builds.
bool cut_before(std::string_view n) {
  return in(n, {"mbp:pagebreak", "p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "ul", "ol", "dl",
                "blockquote", "pre", "center", "address", "section", "article", "aside", "header", "footer", "nav",
                "figure"});
}

// Whether `s` at `i` starts with `what`, ASCII case ignored.
bool starts_with_nocase(std::string_view s, std::size_t i, std::string_view what) {
  if (s.size() - i < what.size()) return false;
  for (std::size_t k = 0; k < what.size(); ++k)
    if (lower(s[i + k]) != what[k]) return false;
  return true;
}

}  // namespace

bool SectionCuts::on_tag(std::string_view tag, std::uint64_t min_cut) {
  const bool end_tag = tag.size() > 1 && tag[1] == '/';
  std::size_t n = end_tag ? 2 : 1;
  std::string name;
  while (n < tag.size() && name_char(tag[n])) name += lower(tag[n++]);
  const bool self_closing = !end_tag && tag.size() >= 3 && tag[tag.size() - 2] == '/';
  if (end_tag) {
    if (!in_body_ || not_followed(name)) return false;
    std::size_t lowest = open_.size() > kEndTagSearch ? open_.size() - kEndTagSearch : 0;
    for (std::size_t k = open_.size(); k > lowest; --k) {
      if (open_[k - 1] == name) {
        for (std::size_t i = k; i < open_.size(); ++i)
          if (formatting(open_[i])) {
            if (reopened_.size() < kEndTagSearch) reopened_.push_back(open_[i]);
            else lost_track_ = true;
          }
        open_.resize(k - 1);
        return false;
      }
    }
    // The end tag of an element closed before: the parser forgets it.
    if (auto it = std::find(reopened_.begin(), reopened_.end(), name); it != reopened_.end()) reopened_.erase(it);
    return false;
  }
  if (raw_text(name) && !self_closing) {
    mode_ = Mode::RawText;
    raw_end_ = "</" + name;
    return false;
  }
  if (!in_body_) {
    in_body_ = name == "body";
    if (in_body_) body_start_ = lt_ + tag.size();
    return false;
  }
  if (open_.empty() && reopened_.empty() && !lost_track_ && lt_ >= min_cut && cut_before(name)) {
    page_break_ = name == "mbp:pagebreak";
    return true;
  }
  if (self_closing || not_followed(name)) return false;
  if (open_.size() >= kMaxOpen) lost_track_ = true;
  else open_.push_back(std::move(name));
  return false;
}

std::optional<std::uint64_t> SectionCuts::next(std::string_view window, std::uint64_t base, std::uint64_t min_cut) {
  const std::uint64_t end = base + window.size();
  if (pos_ < base) pos_ = base;  // cannot happen when the caller keeps the unread text
  auto at = [&](std::uint64_t abs) { return window[abs - base]; };
  auto find = [&](std::uint64_t from, std::string_view what) -> std::uint64_t {
    auto k = window.find(what, from - base);
    return k == std::string_view::npos ? end : base + k;
  };
  while (pos_ < end) {
    switch (mode_) {
      case Mode::Text: {
        std::uint64_t lt = find(pos_, "<");
        if (lt + 1 >= end) {
          pos_ = lt;  // the end, or a '<' whose next byte is still to come
          return std::nullopt;
        }
        lt_ = lt;
        char c = at(lt + 1);
        if (letter(c)) {
          mode_ = Mode::Tag;
          after_equals_ = false;
          pos_ = lt + 1;
        } else if (c == '/') {
          if (lt + 2 >= end) {
            pos_ = lt;
            return std::nullopt;
          }
          mode_ = letter(at(lt + 2)) ? Mode::Tag : Mode::Bogus;
          after_equals_ = false;
          pos_ = lt + 2;
        } else if (c == '!') {
          if (lt + 4 > end) {
            pos_ = lt;
            return std::nullopt;
          }
          bool comment = at(lt + 2) == '-' && at(lt + 3) == '-';
          mode_ = comment ? Mode::Comment : Mode::Bogus;
          pos_ = lt + (comment ? 4 : 2);
        } else if (c == '?') {
          mode_ = Mode::Bogus;
          pos_ = lt + 2;
        } else {
          pos_ = lt + 1;  // a '<' that starts no markup is text
        }
        break;
      }
      case Mode::Tag: {
        // A quote starts a quoted value only right after an attribute's '='.
        std::uint64_t k = pos_;
        for (; k < end; ++k) {
          char c = at(k);
          if (c == '>' || ((c == '"' || c == '\'') && after_equals_)) break;
          if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') after_equals_ = c == '=';
        }
        if (k == end) {
          pos_ = end;
          return std::nullopt;
        }
        if (at(k) != '>') {
          quote_ = at(k);
          mode_ = Mode::Quote;
          after_equals_ = false;
          pos_ = k + 1;
          break;
        }
        mode_ = Mode::Text;
        pos_ = k + 1;
        if (on_tag(window.substr(lt_ - base, k + 1 - lt_), min_cut)) {
          pos_ = lt_;
          return lt_;
        }
        break;
      }
      case Mode::Quote: {
        std::uint64_t k = find(pos_, std::string_view(&quote_, 1));
        pos_ = k == end ? end : k + 1;
        if (k == end) return std::nullopt;
        mode_ = Mode::Tag;
        break;
      }
      case Mode::Comment: {
        std::uint64_t k = find(pos_, "-->");
        if (k == end) {
          // "-->" may straddle the window's end: read its last two bytes again.
          pos_ = std::max(pos_, end >= 2 ? end - 2 : end);
          return std::nullopt;
        }
        mode_ = Mode::Text;
        pos_ = k + 3;
        break;
      }
      case Mode::Bogus: {
        std::uint64_t k = find(pos_, ">");
        pos_ = k == end ? end : k + 1;
        if (k == end) return std::nullopt;
        mode_ = Mode::Text;
        break;
      }
      case Mode::RawText: {
        std::uint64_t k = find(pos_, "<");
        if (k == end) {
          pos_ = end;
          return std::nullopt;
        }
        if (end - k < raw_end_.size()) {
          pos_ = k;  // too little left to tell whether the end tag starts here
          return std::nullopt;
        }
        if (starts_with_nocase(window, k - base, raw_end_)) {
          mode_ = Mode::Text;  // the end tag itself is read as a tag
          pos_ = k;
        } else {
          pos_ = k + 1;
        }
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace pellix::mobi
