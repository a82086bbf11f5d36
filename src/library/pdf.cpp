// Reads a PDF's page count and information entries with qpdf, fills a missing title or author from
// the XMP packet, and draws the cover when a path is given. The page tree, the information entries
// and the XMP packet are read in separate try blocks, so damage in one leaves its fields unset and
// the others are still read. The macro has to be defined before the qpdf headers, which test it.
#define POINTERHOLDER_TRANSITION 4
#include "library/pdf.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <stdexcept>

#include "core/text.hpp"
#include "library/pdf_cover.hpp"
#include "pellix/xml_pull.hpp"

namespace library::pdf {

namespace {

// Collects decoded stream data and gives up past a size limit, so that a
// small compressed stream cannot inflate without bound.
class CappedSink : public Pipeline {
 public:
  CappedSink(std::string& out, size_t cap) : Pipeline("capped sink", nullptr), out_(out), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    // The limit itself is allowed: with kMaxXmpBytes, 4194304 bytes pass and one more throws.
    if (out_.size() + len > cap_) throw std::length_error("stream exceeds the size limit");
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
  size_t cap_;
};

// Anything but a stream comes back unchanged, so callers still have to check for a dictionary.
QPDFObjectHandle dict_of(QPDFObjectHandle h) {
  if (h.isStream()) return h.getDict();
  return h;
}

std::optional<std::string> info_text(QPDFObjectHandle info, const char* key) {
  if (!info.hasKey(key)) return std::nullopt;
  QPDFObjectHandle v = info.getKey(key);
  // Only a string stored directly in the dictionary counts; a reference to a string elsewhere in
  // the file is passed over.
  if (v.isIndirect() || !v.isString()) return std::nullopt;
  return decode_text_string(v.getStringValue());
}

std::optional<std::string> xmp_packet(QPDF& q) {
  QPDFObjectHandle root = dict_of(q.getRoot());
  if (!root.isDictionary() || !root.hasKey("/Metadata")) return std::nullopt;
  QPDFObjectHandle md = root.getKey("/Metadata");
  if (!md.isStream()) return std::nullopt;
  std::string data;
  CappedSink sink(data, kMaxXmpBytes);
  try {
    if (!md.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The scanner is given UTF-8 only; a packet that opens with a UTF-16 byte order mark is dropped
  // here.
  if (!core::text::is_valid_utf8(data)) return std::nullopt;
  return data;
}

struct XmpValues {
  std::optional<std::string> title;
  std::optional<std::string> creator;
};

// Keeps the first non-blank text found for each value. Malformed XML ends the scan, and what was
// found before it is still returned.
XmpValues scan_xmp(std::string_view packet) {
  using pellix::epub::parser::XmlEvent;
  XmpValues out;
  bool in_title = false;
  bool in_creator = false;
  pellix::epub::parser::XmlPull xml(packet);
  while (true) {
    auto ev = xml.next();
    if (!ev || *ev == XmlEvent::Eof) break;
    if (*ev == XmlEvent::Start) {
      in_title = xml.local_name() == "title";
      in_creator = xml.local_name() == "creator";
    } else if (*ev == XmlEvent::End) {
      in_title = in_creator = false;
    } else if (*ev == XmlEvent::Text) {
      std::string_view t = core::text::trim_white_space(xml.text());
      if (t.empty()) continue;
      if (in_title && !out.title) out.title = std::string(t);
      if (in_creator && !out.creator) out.creator = std::string(t);
    }
  }
  return out;
}

}  // namespace

core::Result<PdfMetadata> read_pdf(const std::filesystem::path& path,
                                   const std::optional<std::filesystem::path>& cover_path) {
  PdfMetadata md;
  try {
    QPDF q;
    // Otherwise qpdf prints its warnings about damaged files to stderr.
    q.setSuppressWarnings(true);
    try {
      q.processFile(path.c_str());
    } catch (const std::exception& e) {
      return core::fail(e.what());
    }
    try {
      QPDFObjectHandle pages = q.getRoot().getKey("/Pages");
      // Only a page tree root held by reference is accepted, and a negative /Count is ignored.
      if (pages.isIndirect() && pages.isDictionary()) {
        QPDFObjectHandle count = pages.getKey("/Count");
        if (count.isInteger() && count.getIntValue() >= 0) md.page_count = static_cast<uint64_t>(count.getIntValue());
      }
    } catch (const std::exception&) {
    }
    try {
      QPDFObjectHandle trailer = q.getTrailer();
      QPDFObjectHandle info_ref = trailer.isDictionary() ? trailer.getKey("/Info") : QPDFObjectHandle::newNull();
      if (info_ref.isIndirect()) {
        QPDFObjectHandle info = dict_of(info_ref);
        if (info.isDictionary()) {
          md.title = info_text(info, "/Title");
          md.author = info_text(info, "/Author");
          md.subject = info_text(info, "/Subject");
          md.keywords = info_text(info, "/Keywords");
          md.creator = info_text(info, "/Creator");
          md.producer = info_text(info, "/Producer");
        }
      }
    } catch (const std::exception&) {
    }
    // XMP only fills gaps. With title "A" and no author in the information entries, and "B" and
    // "C" in the packet, the result is title "A" and author "C".
    if (!md.title || !md.author) {
      try {
        if (auto packet = xmp_packet(q)) {
          XmpValues x = scan_xmp(*packet);
          if (!md.title) md.title = x.title;
          if (!md.author) md.author = x.creator;
        }
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception& e) {
    return core::fail(e.what());
  }
  // The qpdf document is closed by now; the renderer opens the file by path itself. A failed
  // drawing leaves the cover empty and the call still succeeds.
  if (cover_path) md.cover = render_cover(path, *cover_path);
  return md;
}

}  // namespace library::pdf
