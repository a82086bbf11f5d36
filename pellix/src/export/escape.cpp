/*
 * Turns arbitrary bytes into XML text or URL text, appended to a string the caller owns. The XML
 * functions all end in append_xml_text and differ only in how an apostrophe is written. The URL
 * functions share url_text and differ in whether '?' and '#' may act as delimiters. URL output
 * keeps '&' and the apostrophe, so it still needs XML escaping before it goes into markup.
 */
#include "export/escape.hpp"

#include <cstdint>

namespace pellix::export_ {

namespace {

// Decodes one UTF-8 character at s[i]; returns its length (0 when malformed).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  // Does no bounds check: i must be inside s, and the size test below has to run before any
  // continuation byte is read.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t n;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past Unicode's end. For example, C0 AF decodes
  // to 0x2F, below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

void append_xml_text(std::string& out, std::string_view s, std::string_view apos) {
  out.reserve(out.size() + s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      std::size_t n = decode(s, i, cp);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a malformed byte
        // Advances one byte only, so a good character after a broken sequence survives: E2 82 41
        // gives two U+FFFD and then "A".
        ++i;
      } else {
        // Well-formed characters that XML forbids, such as U+FFFE, are dropped without a
        // replacement.
        if (xml_char(cp)) out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apos; break;
      default:
        // Other control characters, NUL included, vanish here because XML 1.0 cannot hold them
        // even as references.
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
    }
    ++i;
  }
}

namespace epub {
std::string xml_escape(std::string_view text) {
  std::string out;
  append_xml_escaped(out, text);
  return out;
}

void append_xml_escaped(std::string& out, std::string_view text) { append_xml_text(out, text, "&apos;"); }

void append_xml_line(std::string& out, std::string_view before, std::string_view value, std::string_view after) {
  out += before;
  append_xml_escaped(out, value);
  out += after;
}
}  // namespace epub

namespace html_synth {
std::string escape_text(std::string_view text) {
  std::string out;
  append_xml_text(out, text, "&#39;");
  return out;
}
void append_escaped(std::string& out, std::string_view text) { append_xml_text(out, text, "&#39;"); }
}  // namespace html_synth

namespace {
void url_text(std::string& out, std::string_view url, bool bare_path);
}

void append_url(std::string& out, std::string_view url) { url_text(out, url, false); }
void append_url_path(std::string& out, std::string_view path) { url_text(out, path, true); }

namespace {
void url_text(std::string& out, std::string_view url, bool bare_path) {
  static const char hex[] = "0123456789ABCDEF";
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  bool in_fragment = false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    bool keep;
    if (c >= 0x80) {
      keep = true;  // IRIs hold non-ASCII characters as they are
    } else if (c == '%') {
      // An existing escape stays as it is, so "%20" is not encoded twice, while the stray sign in
      // "100%" becomes "%25".
      keep = i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]);
    } else if (c == '#') {
      // Only the first '#' can start a fragment: "a#b#c" becomes "a#b%23c". In a bare path it
      // belongs to the file name and is always encoded.
      keep = !bare_path && !in_fragment;
      in_fragment = true;
    } else if (c == '?' && bare_path) {
      keep = false;
    } else {
      keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
    }
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

}  // namespace pellix::export_
