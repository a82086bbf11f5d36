/*
 * Turns font-family text and free strings into CSS that stays inside its own value.
 * append_font_family has split_families cut the list at commas, tests each unquoted family word by
 * word, and hands what is not plain identifiers to append_css_string, which escapes it. Both
 * public functions append to the caller's string and keep no state between calls.
 */
#include "ir/css_text.hpp"

#include <cstdio>
#include <vector>

namespace pellix::ir {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '-'; }

// A CSS identifier without escapes: "-"? (start) (char)*, or "--" (char)*.
bool is_identifier(std::string_view w) {
  std::size_t i = 0;
  if (i < w.size() && w[i] == '-') ++i;
  if (i >= w.size()) return false;
  auto c = static_cast<unsigned char>(w[i]);
  // A second dash is accepted only right after the first, so "--x" and "-x" pass, while "-" alone
  // was refused above and "-1" fails here because a digit cannot start an identifier.
  if (!(ident_start(c) || (c == '-' && i == 1))) return false;
  for (++i; i < w.size(); ++i)
    if (!ident_char(static_cast<unsigned char>(w[i]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits on commas outside quotes; a quoted family is unquoted (simple
// backslash escapes resolved), an unquoted one returned as written.
struct Family {
  std::string name;
  bool quoted = false;
};

std::vector<Family> split_families(std::string_view s) {
  std::vector<Family> out;
  Family cur;
  char quote = 0;
  std::string raw;
  // Ends the current family and resets the state. It runs at each comma and once after the loop,
  // since the last family has no comma behind it.
  auto flush = [&] {
    if (cur.quoted) {
      // Text outside the quotes of a quoted family is dropped.
      if (!cur.name.empty()) out.push_back(cur);
    } else {
      auto t = trim(raw);
      if (!t.empty()) out.push_back({std::string(t), false});
    }
    cur = {};
    raw.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      // Tested before the closing quote so that an escaped quote stays in the name. A backslash
      // that is the very last byte has nothing to escape and is kept as it is.
      if (c == '\\' && i + 1 < s.size()) {
        cur.name += s[++i];
      } else if (c == quote) {
        quote = 0;
      } else {
        cur.name += c;
      }
    } else if (c == ',') {
      flush();
    } else if ((c == '"' || c == '\'') && trim(raw).empty() && !cur.quoted) {
      quote = c;
      cur.quoted = true;
    } else if (!cur.quoted) {
      raw += c;
    }
  }
  flush();
  return out;
}

}  // namespace

void append_css_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      if (c == 0) continue;  // NUL has no CSS form
      char buf[8];
      // The space ends the hex escape; without it a following hex digit would be read as part of
      // the code, as when a newline stands before "a".
      std::snprintf(buf, sizeof buf, "\\%x ", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

void append_font_family(std::string& out, std::string_view families) {
  bool first = true;
  for (const auto& f : split_families(families)) {
    std::string item;
    if (!f.quoted) {
      // Words separated by white space, all identifiers: written as they are.
      std::vector<std::string_view> words;
      std::string_view rest = f.name;
      bool all_idents = true;
      while (!rest.empty()) {
        rest = trim(rest);
        std::size_t n = 0;
        while (n < rest.size() && !ascii_space(rest[n])) ++n;
        if (n == 0) break;
        words.push_back(rest.substr(0, n));
        if (!is_identifier(words.back())) all_idents = false;
        rest.remove_prefix(n);
      }
      // One failing word quotes the whole family: "Font 2" becomes a string because "2" is no
      // identifier.
      if (all_idents && !words.empty()) {
        for (std::size_t i = 0; i < words.size(); ++i) {
          if (i) item += ' ';
          item += words[i];
        }
      } else {
        append_css_string(item, f.name);
      }
    } else {
      // A family that came quoted stays quoted, so "serif" in quotes does not turn into the
      // generic keyword.
      append_css_string(item, f.name);
    }
    if (!first) out += ", ";
    out += item;
    first = false;
  }
}

}  // namespace pellix::ir
