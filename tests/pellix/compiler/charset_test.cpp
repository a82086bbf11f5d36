// Choosing a chapter's character encoding: byte-order marks, the validity of
// the bytes as UTF-8, and the label of an XML declaration in the first 100
// bytes, with windows-1252 as the last resort.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/text_decode.hpp"

namespace {

using pellix::util::sniff_bom;
using pellix::util::sniff_xml_encoding;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The two steps as the compile runs them.
std::string decode(std::string_view s) {
  auto b = bytes(s);
  auto label = sniff_xml_encoding(b);
  return sniff_bom(b, label ? std::optional<std::string_view>(*label) : std::nullopt);
}

// A declaration padded so that its closing quote is byte number `at` (1-based).
std::string declaration_closing_at(std::size_t at) {
  std::string head = "<?xml version=\"1.0\"";
  std::string tail = " encoding=\"utf-8\"";
  return head + std::string(at - head.size() - tail.size(), ' ') + tail;
}

TEST(PellixCharset, ReadsTheDeclarationLabel) {
  struct Case {
    const char* label;
    std::string in;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {"plain", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p/>", "ISO-8859-1"},
      {"apostrophes", "<?xml version='1.0' encoding='koi8-r'?>", "koi8-r"},
      {"key in any case", "<?xml version=\"1.0\" ENCODING=\"Windows-1252\"?>", "Windows-1252"},
      {"kept as written", "<?xml encoding=\" utf-8 \"?>", " utf-8 "},
      {"empty label", "<?xml encoding=\"\"?>", ""},
      {"after a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>", "utf-8"},
      {"after leading text", "  \n<?xml version=\"1.0\" encoding=\"latin1\"?>", "latin1"},
      {"outside the declaration", "<?xml version=\"1.0\"?><p encoding=\"x-mac\">", "x-mac"},
      {"no declaration", "<p encoding=\"utf-8\">", std::nullopt},
      {"declaration in upper case", "<?XML encoding=\"utf-8\"?>", std::nullopt},
      {"space before equals", "<?xml version=\"1.0\" encoding =\"utf-8\"?>", std::nullopt},
      {"space after equals", "<?xml version=\"1.0\" encoding= \"utf-8\"?>", std::nullopt},
      {"unquoted", "<?xml version=\"1.0\" encoding=utf-8?>", std::nullopt},
      {"mixed quotes", "<?xml encoding=\"utf-8'?>", std::nullopt},
      {"too short", "<?xm", std::nullopt},
      {"label not UTF-8", "<?xml encoding=\"\xFF\xFE\"?>", std::nullopt},
      {"quote is byte 100", declaration_closing_at(100), "utf-8"},
      {"quote is byte 101", declaration_closing_at(101), std::nullopt},
      {"declaration starts beyond the window", std::string(96, ' ') + "<?xml encoding=\"utf-8\"?>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_xml_encoding(bytes(c.in)), c.want) << c.label;
}

TEST(PellixCharset, DecodesByMarkThenUtf8ThenLabelThenWindows1252) {
  struct Case {
    const char* label;
    std::string in;
    std::string want;
  };
  const std::string latin1_decl = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";
  const std::string utf8_decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  std::vector<Case> cases = {
      {"valid UTF-8 wins over the label", latin1_decl + "caf\xC3\xA9", latin1_decl + "caf\xC3\xA9"},
      {"invalid UTF-8 takes the label", latin1_decl + "\x93q\x94", latin1_decl + "\xE2\x80\x9Cq\xE2\x80\x9D"},
      // iso-8859-1 is windows-1252 under the Encoding Standard's labels: 0x80 is the euro sign.
      {"latin-1 label means windows-1252", latin1_decl + "\x80", latin1_decl + "\xE2\x82\xAC"},
      {"UTF-8 label keeps replacement", utf8_decl + "caf\xE9", utf8_decl + "caf\xEF\xBF\xBD"},
      {"spaced equals is no label", "<?xml encoding = \"utf-8\"?>caf\xE9", "<?xml encoding = \"utf-8\"?>caf\xC3\xA9"},
      {"unknown label falls back", "<?xml encoding=\"x-nonsense\"?>\xE9", "<?xml encoding=\"x-nonsense\"?>\xC3\xA9"},
      {"no declaration falls back", "caf\xE9", "caf\xC3\xA9"},
      {"label closing at byte 101", declaration_closing_at(101) + "?>\xE9",
       declaration_closing_at(101) + "?>\xC3\xA9"},
      {"label closing at byte 100", declaration_closing_at(100) + "?>\xE9",
       declaration_closing_at(100) + "?>\xEF\xBF\xBD"},
      {"UTF-16LE mark", std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "<p>\xC3\xA9"},
      {"UTF-16BE mark", std::string("\xFE\xFF\0<\0p\0>\0\xE9", 10), "<p>\xC3\xA9"},
      {"UTF-8 mark is dropped", "\xEF\xBB\xBF<p>", "<p>"},
      {"UTF-8 mark with bad bytes", "\xEF\xBB\xBF\xE9", "\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.want) << c.label;
}

}  // namespace
