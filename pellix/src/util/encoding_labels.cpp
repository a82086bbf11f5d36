/*
 * Turns the text label that a document gives for its character encoding into an `Encoding`, and an
 * `Encoding` back into one canonical name. Both directions rest on fixed data: a label table built
 * at compile time and a switch over the enumerators. A lookup trims the label, folds it to lower
 * case and binary-searches the table, so " Latin1\n" becomes "latin1", finds `Windows1252`, and
 * `encoding_name` then gives "windows-1252". Many labels share one encoding, so the name that
 * comes back need not be the label that went in. Nothing is modified at run time, so calls are
 * independent of each other and of order.
 */
#include "util/encoding_labels.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "util/ascii.hpp"

namespace pellix::util {
namespace {

// One row of the table. The view does not own its text; it points at a string literal, which lives
// as long as the program, so rows can be copied and sorted freely. The rows are written as {label,
// encoding}, which ties them to the order of the two fields.
struct Label {
  // Must be in lower case: the search folds only the caller's text, so a row with a capital letter
  // could never match.
  std::string_view label;
  // Not unique across rows; "cp866", "866" and "csibm866" all carry `Ibm866`.
  Encoding encoding;
};

using E = Encoding;

// Every label, lower-case, sorted for a binary search.
constexpr auto kLabels = [] {
  // The size has to follow the number of rows. One row too many fails to compile, while one too
  // few compiles and leaves an empty label that sorts to the front. Several labels deliberately
  // lead to an encoding with another name: "ascii" and "iso-8859-1" give `Windows1252`,
  // "iso-8859-9" gives `Windows1254`, "gb2312" gives `Gbk`, and "utf-16" without a byte order
  // gives `Utf16Le`.
  std::array<Label, 228> t = {{
      {"866", E::Ibm866},
      {"ansi_x3.4-1968", E::Windows1252},
      {"arabic", E::Iso8859_6},
      {"ascii", E::Windows1252},
      {"asmo-708", E::Iso8859_6},
      {"big5", E::Big5},
      {"big5-hkscs", E::Big5},
      {"chinese", E::Gbk},
      {"cn-big5", E::Big5},
      {"cp1250", E::Windows1250},
      {"cp1251", E::Windows1251},
      {"cp1252", E::Windows1252},
      {"cp1253", E::Windows1253},
      {"cp1254", E::Windows1254},
      {"cp1255", E::Windows1255},
      {"cp1256", E::Windows1256},
      {"cp1257", E::Windows1257},
      {"cp1258", E::Windows1258},
      {"cp819", E::Windows1252},
      {"cp866", E::Ibm866},
      {"csbig5", E::Big5},
      {"cseuckr", E::EucKr},
      {"cseucpkdfmtjapanese", E::EucJp},
      {"csgb2312", E::Gbk},
      {"csibm866", E::Ibm866},
      {"csiso2022jp", E::Iso2022Jp},
      {"csiso2022kr", E::Replacement},
      {"csiso58gb231280", E::Gbk},
      {"csiso88596e", E::Iso8859_6},
      {"csiso88596i", E::Iso8859_6},
      {"csiso88598e", E::Iso8859_8},
      {"csiso88598i", E::Iso8859_8I},
      {"csisolatin1", E::Windows1252},
      {"csisolatin2", E::Iso8859_2},
      {"csisolatin3", E::Iso8859_3},
      {"csisolatin4", E::Iso8859_4},
      {"csisolatin5", E::Windows1254},
      {"csisolatin6", E::Iso8859_10},
      {"csisolatin9", E::Iso8859_15},
      {"csisolatinarabic", E::Iso8859_6},
      {"csisolatincyrillic", E::Iso8859_5},
      {"csisolatingreek", E::Iso8859_7},
      {"csisolatinhebrew", E::Iso8859_8},
      {"cskoi8r", E::Koi8R},
      {"csksc56011987", E::EucKr},
      {"csmacintosh", E::Macintosh},
      {"csshiftjis", E::ShiftJis},
      {"csunicode", E::Utf16Le},
      {"cyrillic", E::Iso8859_5},
      {"dos-874", E::Windows874},
      {"ecma-114", E::Iso8859_6},
      {"ecma-118", E::Iso8859_7},
      {"elot_928", E::Iso8859_7},
      {"euc-jp", E::EucJp},
      {"euc-kr", E::EucKr},
      {"gb18030", E::Gb18030},
      {"gb2312", E::Gbk},
      {"gb_2312", E::Gbk},
      {"gb_2312-80", E::Gbk},
      {"gbk", E::Gbk},
      {"greek", E::Iso8859_7},
      {"greek8", E::Iso8859_7},
      {"hebrew", E::Iso8859_8},
      {"hz-gb-2312", E::Replacement},
      {"ibm819", E::Windows1252},
      {"ibm866", E::Ibm866},
      {"iso-10646-ucs-2", E::Utf16Le},
      {"iso-2022-cn", E::Replacement},
      {"iso-2022-cn-ext", E::Replacement},
      {"iso-2022-jp", E::Iso2022Jp},
      {"iso-2022-kr", E::Replacement},
      {"iso-8859-1", E::Windows1252},
      {"iso-8859-10", E::Iso8859_10},
      {"iso-8859-11", E::Windows874},
      {"iso-8859-13", E::Iso8859_13},
      {"iso-8859-14", E::Iso8859_14},
      {"iso-8859-15", E::Iso8859_15},
      {"iso-8859-16", E::Iso8859_16},
      {"iso-8859-2", E::Iso8859_2},
      {"iso-8859-3", E::Iso8859_3},
      {"iso-8859-4", E::Iso8859_4},
      {"iso-8859-5", E::Iso8859_5},
      {"iso-8859-6", E::Iso8859_6},
      {"iso-8859-6-e", E::Iso8859_6},
      {"iso-8859-6-i", E::Iso8859_6},
      {"iso-8859-7", E::Iso8859_7},
      {"iso-8859-8", E::Iso8859_8},
      {"iso-8859-8-e", E::Iso8859_8},
      {"iso-8859-8-i", E::Iso8859_8I},
      {"iso-8859-9", E::Windows1254},
      {"iso-ir-100", E::Windows1252},
      {"iso-ir-101", E::Iso8859_2},
      {"iso-ir-109", E::Iso8859_3},
      {"iso-ir-110", E::Iso8859_4},
      {"iso-ir-126", E::Iso8859_7},
      {"iso-ir-127", E::Iso8859_6},
      {"iso-ir-138", E::Iso8859_8},
      {"iso-ir-144", E::Iso8859_5},
      {"iso-ir-148", E::Windows1254},
      {"iso-ir-149", E::EucKr},
      {"iso-ir-157", E::Iso8859_10},
      {"iso-ir-58", E::Gbk},
      {"iso8859-1", E::Windows1252},
      {"iso8859-10", E::Iso8859_10},
      {"iso8859-11", E::Windows874},
      {"iso8859-13", E::Iso8859_13},
      {"iso8859-14", E::Iso8859_14},
      {"iso8859-15", E::Iso8859_15},
      {"iso8859-2", E::Iso8859_2},
      {"iso8859-3", E::Iso8859_3},
      {"iso8859-4", E::Iso8859_4},
      {"iso8859-5", E::Iso8859_5},
      {"iso8859-6", E::Iso8859_6},
      {"iso8859-7", E::Iso8859_7},
      {"iso8859-8", E::Iso8859_8},
      {"iso8859-9", E::Windows1254},
      {"iso88591", E::Windows1252},
      {"iso885910", E::Iso8859_10},
      {"iso885911", E::Windows874},
      {"iso885913", E::Iso8859_13},
      {"iso885914", E::Iso8859_14},
      {"iso885915", E::Iso8859_15},
      {"iso88592", E::Iso8859_2},
      {"iso88593", E::Iso8859_3},
      {"iso88594", E::Iso8859_4},
      {"iso88595", E::Iso8859_5},
      {"iso88596", E::Iso8859_6},
      {"iso88597", E::Iso8859_7},
      {"iso88598", E::Iso8859_8},
      {"iso88599", E::Windows1254},
      {"iso_8859-1", E::Windows1252},
      {"iso_8859-15", E::Iso8859_15},
      {"iso_8859-1:1987", E::Windows1252},
      {"iso_8859-2", E::Iso8859_2},
      {"iso_8859-2:1987", E::Iso8859_2},
      {"iso_8859-3", E::Iso8859_3},
      {"iso_8859-3:1988", E::Iso8859_3},
      {"iso_8859-4", E::Iso8859_4},
      {"iso_8859-4:1988", E::Iso8859_4},
      {"iso_8859-5", E::Iso8859_5},
      {"iso_8859-5:1988", E::Iso8859_5},
      {"iso_8859-6", E::Iso8859_6},
      {"iso_8859-6:1987", E::Iso8859_6},
      {"iso_8859-7", E::Iso8859_7},
      {"iso_8859-7:1987", E::Iso8859_7},
      {"iso_8859-8", E::Iso8859_8},
      {"iso_8859-8:1988", E::Iso8859_8},
      {"iso_8859-9", E::Windows1254},
      {"iso_8859-9:1989", E::Windows1254},
      {"koi", E::Koi8R},
      {"koi8", E::Koi8R},
      {"koi8-r", E::Koi8R},
      {"koi8-ru", E::Koi8U},
      {"koi8-u", E::Koi8U},
      {"koi8_r", E::Koi8R},
      {"korean", E::EucKr},
      {"ks_c_5601-1987", E::EucKr},
      {"ks_c_5601-1989", E::EucKr},
      {"ksc5601", E::EucKr},
      {"ksc_5601", E::EucKr},
      {"l1", E::Windows1252},
      {"l2", E::Iso8859_2},
      {"l3", E::Iso8859_3},
      {"l4", E::Iso8859_4},
      {"l5", E::Windows1254},
      {"l6", E::Iso8859_10},
      {"l9", E::Iso8859_15},
      {"latin1", E::Windows1252},
      {"latin2", E::Iso8859_2},
      {"latin3", E::Iso8859_3},
      {"latin4", E::Iso8859_4},
      {"latin5", E::Windows1254},
      {"latin6", E::Iso8859_10},
      {"logical", E::Iso8859_8I},
      {"mac", E::Macintosh},
      {"macintosh", E::Macintosh},
      {"ms932", E::ShiftJis},
      {"ms_kanji", E::ShiftJis},
      {"replacement", E::Replacement},
      {"shift-jis", E::ShiftJis},
      {"shift_jis", E::ShiftJis},
      {"sjis", E::ShiftJis},
      {"sun_eu_greek", E::Iso8859_7},
      {"tis-620", E::Windows874},
      {"ucs-2", E::Utf16Le},
      {"unicode", E::Utf16Le},
      {"unicode-1-1-utf-8", E::Utf8},
      {"unicode11utf8", E::Utf8},
      {"unicode20utf8", E::Utf8},
      {"unicodefeff", E::Utf16Le},
      {"unicodefffe", E::Utf16Be},
      {"us-ascii", E::Windows1252},
      {"utf-16", E::Utf16Le},
      {"utf-16be", E::Utf16Be},
      {"utf-16le", E::Utf16Le},
      {"utf-8", E::Utf8},
      {"utf8", E::Utf8},
      {"visual", E::Iso8859_8},
      {"windows-1250", E::Windows1250},
      {"windows-1251", E::Windows1251},
      {"windows-1252", E::Windows1252},
      {"windows-1253", E::Windows1253},
      {"windows-1254", E::Windows1254},
      {"windows-1255", E::Windows1255},
      {"windows-1256", E::Windows1256},
      {"windows-1257", E::Windows1257},
      {"windows-1258", E::Windows1258},
      {"windows-31j", E::ShiftJis},
      {"windows-874", E::Windows874},
      {"windows-949", E::EucKr},
      {"x-cp1250", E::Windows1250},
      {"x-cp1251", E::Windows1251},
      {"x-cp1252", E::Windows1252},
      {"x-cp1253", E::Windows1253},
      {"x-cp1254", E::Windows1254},
      {"x-cp1255", E::Windows1255},
      {"x-cp1256", E::Windows1256},
      {"x-cp1257", E::Windows1257},
      {"x-cp1258", E::Windows1258},
      {"x-euc-jp", E::EucJp},
      {"x-gbk", E::Gbk},
      {"x-mac-cyrillic", E::XMacCyrillic},
      {"x-mac-roman", E::Macintosh},
      {"x-mac-ukrainian", E::XMacCyrillic},
      {"x-sjis", E::ShiftJis},
      {"x-unicode20utf8", E::Utf8},
      {"x-user-defined", E::XUserDefined},
      {"x-x-big5", E::Big5},
  }};
  // Runs during compilation, because the result initialises a constexpr variable, so it costs
  // nothing at run time. It makes the order of the rows above irrelevant to correctness: a new
  // label may be added anywhere. The order is by character code, the same one the search uses, so
  // "iso_8859-15" comes before "iso_8859-1:1987" because '5' is less than ':'.
  std::sort(t.begin(), t.end(), [](const Label& a, const Label& b) { return a.label < b.label; });
  return t;
}();

// Exactly these five characters count, whatever the locale; a vertical tab or a non-breaking space
// stays in the label and makes the lookup fail.
bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// Gives no value for a label it does not know and leaves the fallback to the caller. Only the ends
// are trimmed, so "utf 8" with an inner space is not found.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_ws(label.back())) label.remove_suffix(1);
  // Tested after trimming, so a label of nothing but whitespace ends here and padding does not
  // count towards the length. The limit keeps an oversized label from being copied and folded; the
  // longest row, "cseucpkdfmtjapanese", has 19 characters. A row longer than 32 could never be
  // reached.
  if (label.empty() || label.size() > 32) return std::nullopt;
  // The copy is needed because the caller's view is read-only; it must outlive the search, which
  // compares against it.
  const std::string lower = ascii_lowered(label);
  // Finds the first row that is not less than the wanted label, which is not necessarily an equal
  // one.
  auto it = std::lower_bound(kLabels.begin(), kLabels.end(), lower,
                             [](const Label& l, const std::string& want) { return l.label < want; });
  // Both tests are needed, in this order. A label past the last row gives the end iterator, which
  // must not be dereferenced. An unknown label in between lands on its neighbour: "utf-7" stops at
  // "utf-8" and has to be refused.
  if (it == kLabels.end() || it->label != lower) return std::nullopt;
  return it->encoding;
}

// The views point at string literals, so they stay valid for good. Each name, once lower-cased, is
// also a row of the table with the same encoding, so a name can be passed back through
// `encoding_for_label` without change; a renamed case should keep that.
std::string_view encoding_name(Encoding e) {
  // Without a default case, compilers that check switches over enumerations can report an
  // enumerator that has no name yet.
  switch (e) {
    case E::Utf8: return "UTF-8";
    case E::Ibm866: return "IBM866";
    case E::Iso8859_2: return "ISO-8859-2";
    case E::Iso8859_3: return "ISO-8859-3";
    case E::Iso8859_4: return "ISO-8859-4";
    case E::Iso8859_5: return "ISO-8859-5";
    case E::Iso8859_6: return "ISO-8859-6";
    case E::Iso8859_7: return "ISO-8859-7";
    case E::Iso8859_8: return "ISO-8859-8";
    // Kept apart from `Iso8859_8`: "logical" and "iso-8859-8-i" lead here, "visual" and
    // "iso-8859-8-e" to the other.
    case E::Iso8859_8I: return "ISO-8859-8-I";
    case E::Iso8859_10: return "ISO-8859-10";
    case E::Iso8859_13: return "ISO-8859-13";
    case E::Iso8859_14: return "ISO-8859-14";
    case E::Iso8859_15: return "ISO-8859-15";
    case E::Iso8859_16: return "ISO-8859-16";
    case E::Koi8R: return "KOI8-R";
    case E::Koi8U: return "KOI8-U";
    case E::Macintosh: return "macintosh";
    case E::Windows874: return "windows-874";
    case E::Windows1250: return "windows-1250";
    case E::Windows1251: return "windows-1251";
    case E::Windows1252: return "windows-1252";
    case E::Windows1253: return "windows-1253";
    case E::Windows1254: return "windows-1254";
    case E::Windows1255: return "windows-1255";
    case E::Windows1256: return "windows-1256";
    case E::Windows1257: return "windows-1257";
    case E::Windows1258: return "windows-1258";
    case E::XMacCyrillic: return "x-mac-cyrillic";
    case E::Gbk: return "GBK";
    case E::Gb18030: return "gb18030";
    case E::Big5: return "Big5";
    case E::EucJp: return "EUC-JP";
    case E::Iso2022Jp: return "ISO-2022-JP";
    case E::ShiftJis: return "Shift_JIS";
    case E::EucKr: return "EUC-KR";
    // Shared by labels such as "iso-2022-kr", "iso-2022-cn" and "hz-gb-2312", so the name does not
    // tell which of them was given.
    case E::Replacement: return "replacement";
    case E::Utf16Be: return "UTF-16BE";
    case E::Utf16Le: return "UTF-16LE";
    case E::XUserDefined: return "x-user-defined";
  }
  // Reached only by a value that matches no case, such as an integer cast to the enumeration; the
  // empty name is not a label that the lookup accepts.
  return "";
}

}  // namespace pellix::util
