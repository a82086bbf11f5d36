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

// The converter that decodes each encoding as the Encoding Standard does: the
// encoding's own name, except where the standard took over a Windows code page
// (windows-31j for Shift_JIS, windows-949 for EUC-KR, the HKSCS superset for
// Big5) or shares a decoder (gb18030 for GBK, ISO-8859-8 for its -I twin).
// None for the encodings decoded elsewhere.
const char* converter_name(Encoding e) {
  using E = Encoding;
  switch (e) {
    case E::Utf8:
    case E::Windows1252:
    case E::Iso8859_16:
    case E::Replacement:
    case E::Utf16Be:
    case E::Utf16Le:
    case E::XUserDefined: return nullptr;
    case E::Ibm866: return "ibm-866_P100-1995";
    case E::Iso8859_8I: return "ISO-8859-8";
    case E::Gbk: return "gb18030";
    case E::Big5: return "Big5-HKSCS";
    case E::ShiftJis: return "windows-31j";
    case E::EucKr: return "windows-949";
    default: return encoding_name(e).data();  // names are literals, so NUL-terminated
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
