// The NCX's table of contents and the navigation document's landmarks. The
// NCX's nesting is kept on an explicit stack, so any depth is read without
// recursion.
#include <array>

#include "epub/parsers.hpp"
#include "pellix/xml_pull.hpp"

namespace pellix::epub::parser {

namespace {

// A navPoint that is still open. Title and href stay unset until they are met, so the closing tag
// can tell whether both were present.
struct NavEntry {
  std::optional<std::uint64_t> play_order;
  std::optional<std::string> title;
  std::optional<std::string> href;
  std::vector<TocEntry> children;
};

// Accepts decimal digits after at most one plus sign: "+12" gives 12, while "", "+" and "12a" give
// nullopt.
std::optional<std::uint64_t> parse_play_order(std::string_view v) {
  if (v.starts_with("+")) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each step is checked for overflow: for 18446744073709551616 the last digit's addition passes
    // the 64-bit limit, and the result is nullopt instead of a wrapped number.
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<unsigned>(c - '0'), &n))
      return std::nullopt;
  }
  return n;
}

std::optional<LandmarkKind> landmark_kind(std::string_view t) {
  using K = LandmarkKind;
  // Keys are compared exactly, so case matters. Several spellings share a kind: "endnotes" and
  // "rearnotes" both give Notes.
  static constexpr std::array<std::pair<std::string_view, K>, 21> kTable{{
      {"cover", K::Cover}, {"titlepage", K::TitlePage}, {"title-page", K::TitlePage}, {"toc", K::Toc},
      {"bodymatter", K::BodyMatter}, {"frontmatter", K::FrontMatter}, {"backmatter", K::BackMatter},
      {"acknowledgements", K::Acknowledgements}, {"acknowledgments", K::Acknowledgements},
      {"bibliography", K::Bibliography}, {"glossary", K::Glossary}, {"index", K::Index}, {"preface", K::Preface},
      {"notes", K::Notes}, {"endnotes", K::Notes}, {"footnotes", K::Notes}, {"rearnotes", K::Notes},
      {"loi", K::ListOfIllustrations}, {"lot", K::ListOfTables}, {"toc", K::Toc}, {"cover", K::Cover},
  }};
  for (const auto& [k, v] : kTable)
    if (k == t) return v;
  return std::nullopt;
}

// Calls f on each token separated by white space until f returns true, which ends the scan early.
// Leading, trailing and repeated white space yields no empty tokens.
template <class F>
void for_tokens(std::string_view list, F f) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && ws(list[i])) ++i;
    std::size_t s = i;
    while (i < list.size() && !ws(list[i])) ++i;
    if (i > s && f(list.substr(s, i - s))) return;
  }
}

}  // namespace

Result<std::vector<TocEntry>> parse_ncx(std::string_view text) {
  std::vector<NavEntry> stack(1);  // the placeholder for the document itself
  bool in_text = false;
  XmlPull xml(text);
  for (;;) {
    auto ev = xml.next();
    if (!ev) return std::unexpected(std::move(ev.error()));
    if (*ev == XmlEvent::Eof) break;
    std::string_view name = xml.local_name();
    if (*ev == XmlEvent::Start) {
      if (name == "navPoint") {
        NavEntry e;
        // A missing or malformed playOrder leaves the field unset and does not fail the document.
        if (auto po = xml.attribute("playOrder")) e.play_order = parse_play_order(*po);
        stack.push_back(std::move(e));
      } else if (name == "text") {
        in_text = true;
      }
    } else if (*ev == XmlEvent::Empty) {
      if (name == "content")
        if (auto src = xml.attribute("src")) stack.back().href = std::move(*src);
    } else if (*ev == XmlEvent::Text) {
      if (in_text) {
        // Text belongs to the innermost open navPoint, and several runs join into one title. Text
        // outside every navPoint lands on the placeholder, whose title is not used.
        auto& t = stack.back().title;
        if (!t) t.emplace();
        *t += xml.text();
      }
    } else if (*ev == XmlEvent::End) {
      if (name == "text") {
        // The size check below keeps the placeholder on the stack, so back() is valid throughout.
        in_text = false;
      } else if (name == "navPoint" && stack.size() > 1) {
        NavEntry done = std::move(stack.back());
        stack.pop_back();
        // Inner navPoints close first, so the children are complete by now. An entry needs both a
        // title and an href to be handed to its parent.
        if (done.title && done.href) {
          TocEntry entry(std::move(*done.title), std::move(*done.href), std::move(done.children));
          entry.play_order = done.play_order;
          stack.back().children.push_back(std::move(entry));
        }
      }
    }
  }
  // Unbalanced tags end in a parse error, so at the end of input only the placeholder is left,
  // holding the top-level entries.
  return std::move(stack.back().children);
}

Result<std::vector<Landmark>> parse_nav_landmarks(std::string_view text) {
  std::vector<Landmark> out;
  bool in_landmarks = false, in_anchor = false;
  std::optional<std::string> href, type;
  std::string collected;
  XmlPull xml(text);
  for (;;) {
    auto ev = xml.next();
    if (!ev) return std::unexpected(std::move(ev.error()));
    if (*ev == XmlEvent::Eof) break;
    std::string_view name = xml.local_name();
    if (*ev == XmlEvent::Start) {
      if (name == "nav") {
        // Compared by local part, so "epub:type" counts whatever its prefix. The value is a token
        // list, and "landmarks" may stand anywhere in it.
        for (const auto& [k, v] : xml.attributes())
          if (local_part(k) == "type") for_tokens(v, [&](std::string_view t) {
              if (t == "landmarks") in_landmarks = true;
              return t == "landmarks";
            });
      } else if (name == "a" && in_landmarks) {
        collected.clear();
        if (auto h = xml.attribute_local("href")) href = h;
        if (auto t = xml.attribute_local("type")) type = t;
        in_anchor = true;
      }
    } else if (*ev == XmlEvent::Text) {
      if (in_anchor) collected += xml.text();
    } else if (*ev == XmlEvent::End) {
      if (name == "a" && in_anchor) {
        if (href && type) {
          std::optional<LandmarkKind> kind;
          // The first token with a known kind decides: for "chapter toc", "chapter" gives nothing
          // and the scan goes on to Toc.
          for_tokens(*type, [&](std::string_view t) {
            kind = landmark_kind(t);
            return kind.has_value();
          });
          if (kind) out.push_back({*kind, collected, *href});
        }
        in_anchor = false;
        // Cleared so that the next anchor cannot inherit this one's href or type.
        href.reset();
        type.reset();
        collected.clear();
      } else if (name == "nav") {
        in_landmarks = false;
      }
    }
  }
  return out;
}

}  // namespace pellix::epub::parser
