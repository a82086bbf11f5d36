/*
 * Decides whether a chapter's bytes can be passed through unchanged, and otherwise decodes them to
 * text and rebuilds them as XHTML.
 */
#include "export/chapter_repair.hpp"

#include "util/ascii.hpp"
#include "util/text_decode.hpp"

namespace pellix::export_::epub {

namespace {

// The label is compared without regard to case, and a missing one counts as UTF-8.
bool declares_utf8(std::span<const std::uint8_t> bytes) {
  auto label = util::sniff_xml_encoding(bytes);
  if (!label) return true;  // XML's default
  const std::string lower = util::ascii_lowered(*label);
  return lower == "utf-8" || lower == "utf8";
}

}  // namespace

bool copyable_chapter(std::span<const std::uint8_t> bytes) {
  auto text = bytes;
  // The byte-order mark is skipped for the UTF-8 check alone; the later checks get the full bytes.
  if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) text = text.subspan(3);
  if (!util::is_valid_utf8({reinterpret_cast<const char*>(text.data()), text.size()})) return false;
  return declares_utf8(bytes) && mobi::is_well_formed_xml(bytes);
}

Result<std::vector<std::uint8_t>> copyable_or_repaired(std::vector<std::uint8_t> bytes, std::string_view title,
                                                       const mobi::DocumentLinkCheck& links) {
  if (copyable_chapter(bytes)) return bytes;
  auto label = util::sniff_xml_encoding(bytes);
  // The view points into label, which must stay alive during the call. Without a declared
  // encoding, nullopt is passed.
  std::string text = util::sniff_bom(bytes, label ? std::optional<std::string_view>(*label) : std::nullopt);
  auto repaired = mobi::repair_to_xhtml(text, title, links);
  if (!repaired) return std::unexpected(std::move(repaired.error()));
  return std::vector<std::uint8_t>(repaired->begin(), repaired->end());
}

}  // namespace pellix::export_::epub
