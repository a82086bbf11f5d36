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

// Bytes that are not UTF-8 are read in the encoding their declaration names,
// found by any of the Encoding Standard's labels for it.
TEST(PellixCharset, DecodesTheEncodingTheLabelNames) {
  struct Case {
    const char* label;
    std::string in;
    std::string want;
  };
  std::vector<Case> cases = {
      {"iso-8859-2", "\xAF\xF3\xB3\xE6", "\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {" KOI8-R\t", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"Shift_JIS", "\x93\xFA\x96{\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"x-sjis", "\x93\xFA\x93", "\xE6\x97\xA5\xEF\xBF\xBD"},  // a lead byte cut off at the end
      {"EUC-JP", "\xC6\xFC\xCB\xDC\xB8\xEC", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"gb2312", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"gb18030", "\xD6\xD0\x95" "2" "\x82" "6", "\xE4\xB8\xAD\xF0\xA0\x80\x80"},
      {"big5", "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"ks_c_5601-1987", "\xC7\xD1\xB1\xB9\xBE\xEE", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
      {"iso-8859-16", "\xAAtiin\xFE\xE3", "\xC8\x98tiin\xC8\x9B\xC4\x83"},
      {"greek", "\xC5\xEB\xEB\xDC\xE4\xE1", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"},
      {"iso-8859-3", "\xA5", "\xEF\xBF\xBD"},  // a byte the code page leaves unassigned
      {"sjis", "\x81 ", "\xEF\xBF\xBD "},      // a lead byte without its trail byte
      {"x-user-defined", "\x80\xFF", "\xEF\x9E\x80\xEF\x9F\xBF"},
      {"iso-8859-9", "\xFD", "\xC4\xB1"},                         // windows-1254 under its Latin-5 label
      {"koi8-x", "\xF0", "\xC3\xB0"},                             // a label no encoding has: windows-1252
  };
  for (const auto& c : cases) {
    std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + c.label + "\"?>";
    EXPECT_EQ(decode(head + c.in), head + c.want) << c.label;
  }
  // Encodings refused for safety read as one U+FFFD, declaration and all.
  EXPECT_EQ(decode("<?xml version=\"1.0\" encoding=\"iso-2022-kr\"?>\x1B$)C\x0E\xC7\xD1"), "\xEF\xBF\xBD");
  // Stateful encodings switch by escape sequences; ASCII-only bytes like
  // these are valid UTF-8, so only a direct decode reaches the converter.
  auto jis = bytes("\x1B$BF|K\\\x1B(B!");
  EXPECT_EQ(pellix::util::decode_with(pellix::util::Encoding::Iso2022Jp, jis), "\xE6\x97\xA5\xE6\x9C\xAC!");
}

TEST(PellixCharset, FindsEncodingsByLabel) {
  using pellix::util::Encoding;
  using pellix::util::encoding_for_label;
  EXPECT_EQ(encoding_for_label("utf8"), Encoding::Utf8);
  EXPECT_EQ(encoding_for_label("\f Latin1 \n"), Encoding::Windows1252);
  EXPECT_EQ(encoding_for_label("unicodeFFFE"), Encoding::Utf16Be);
  EXPECT_EQ(encoding_for_label("x-mac-ukrainian"), Encoding::XMacCyrillic);
  EXPECT_EQ(encoding_for_label("ISO_8859-1:1987"), Encoding::Windows1252);
  for (const char* unknown : {"", " ", "utf-7", "latin 1", "iso-8859-1x", "\xC3\xA9"})
    EXPECT_FALSE(encoding_for_label(unknown)) << unknown;
}

}  // namespace
