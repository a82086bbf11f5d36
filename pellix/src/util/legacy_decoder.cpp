#include "util/legacy_decoder.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <memory>

#include "util/text_decode.hpp"

namespace pellix::util {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// The converter that decodes each encoding as the Encoding Standard does (the
// Windows code pages where the standard took them over, e.g. windows-31j for
// Shift_JIS and windows-949 for EUC-KR; gb18030 also for GBK).
const char* converter_name(Encoding e) {
  using E = Encoding;
  switch (e) {
    case E::Ibm866: return "ibm-866_P100-1995";
    case E::Iso8859_2: return "ISO-8859-2";
    case E::Iso8859_3: return "ISO-8859-3";
    case E::Iso8859_4: return "ISO-8859-4";
    case E::Iso8859_5: return "ISO-8859-5";
    case E::Iso8859_6: return "ISO-8859-6";
    case E::Iso8859_7: return "ISO-8859-7";
    case E::Iso8859_8:
    case E::Iso8859_8I: return "ISO-8859-8";
    case E::Iso8859_10: return "ISO-8859-10";
    case E::Iso8859_13: return "ISO-8859-13";
    case E::Iso8859_14: return "ISO-8859-14";
    case E::Iso8859_15: return "ISO-8859-15";
    case E::Koi8R: return "KOI8-R";
    case E::Koi8U: return "KOI8-U";
    case E::Macintosh: return "macintosh";
    case E::Windows874: return "windows-874";
    case E::Windows1250: return "windows-1250";
    case E::Windows1251: return "windows-1251";
    case E::Windows1253: return "windows-1253";
    case E::Windows1254: return "windows-1254";
    case E::Windows1255: return "windows-1255";
    case E::Windows1256: return "windows-1256";
    case E::Windows1257: return "windows-1257";
    case E::Windows1258: return "windows-1258";
    case E::XMacCyrillic: return "x-mac-cyrillic";
    case E::Gbk:
    case E::Gb18030: return "gb18030";
    case E::Big5: return "Big5-HKSCS";
    case E::EucJp: return "EUC-JP";
    case E::Iso2022Jp: return "ISO-2022-JP";
    case E::ShiftJis: return "windows-31j";
    case E::EucKr: return "windows-949";
    default: return nullptr;
  }
}

// ISO-8859-16 is missing from the platform's converter data; its upper half
// is small enough to keep here (the lower half is ASCII and C1 controls).
constexpr char16_t kIso8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

std::string iso8859_16(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) append_utf8(out, b < 0xA0 ? char32_t{b} : char32_t{kIso8859_16High[b - 0xA0]});
  return out;
}

// Every sequence the converter cannot decode becomes one U+FFFD (the
// platform's default would write U+001A for some single-byte tables).
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* err) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

Converter open_converter(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &err));
  if (U_FAILURE(err)) return nullptr;
  return c;
}

}  // namespace

std::string decode_legacy(Encoding encoding, std::span<const std::uint8_t> bytes) {
  if (encoding == Encoding::Iso8859_16) return iso8859_16(bytes);
  const char* name = converter_name(encoding);
  Converter source = name != nullptr ? open_converter(name) : nullptr;
  Converter utf8 = open_converter("UTF-8");
  if (!source || !utf8) return decode_windows_1252(bytes);
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(source.get(), substitute_replacement, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return decode_windows_1252(bytes);

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  const char* in = reinterpret_cast<const char*>(bytes.data());
  const char* in_end = in + bytes.size();
  UChar pivot[1024];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  char chunk[16384];
  bool reset = true;
  for (;;) {
    char* target = chunk;
    err = U_ZERO_ERROR;
    ucnv_convertEx(utf8.get(), source.get(), &target, chunk + sizeof chunk, &in, in_end, pivot, &pivot_source,
                   &pivot_target, pivot + 1024, reset, true, &err);
    reset = false;
    out.append(chunk, static_cast<std::size_t>(target - chunk));
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  if (U_FAILURE(err)) return decode_windows_1252(bytes);
  return out;
}

}  // namespace pellix::util
