/*
 * Wraps libxml2's streaming text reader as a pull parser. Each call to next skips to the following
 * element, end tag or text, and copies its name, attributes or text into the object for the
 * accessors to read. Parse errors reach a callback that records them in the shared Impl, and next
 * turns them into failed results. Small helpers for names, white space and character references
 * complete it.
 */
#include "pellix/xml_pull.hpp"

#include <libxml/xmlreader.h>

#include <charconv>
#include <cstdint>

namespace pellix::epub::parser {

namespace {
// libxml2 may return null, from which a std::string must not be built.
std::string str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }
}  // namespace

// Lives on the heap, so the address given to the error callback stays fixed. It owns the input
// text along with the reader, and the destructor frees the reader before the text goes.
struct XmlPull::Impl {
  std::string text;
  xmlTextReaderPtr reader = nullptr;
  std::string error;
  static void on_error(void* arg, const xmlError* e) {
    auto* self = static_cast<Impl*>(arg);
    // Prefixes play no part in how the documents are read: an undeclared one is no error.
    if (e && (e->domain == XML_FROM_NAMESPACE || e->level == XML_ERR_WARNING)) return;
    // The first message is kept; later ones are often consequences of it.
    if (self->error.empty() && e && e->message) {
      self->error = e->message;
      while (!self->error.empty() && self->error.back() == '\n') self->error.pop_back();
      self->error += " (line " + std::to_string(e->line) + ")";
    }
  }
  ~Impl() {
    if (reader) xmlFreeTextReader(reader);
  }
};

XmlPull::XmlPull(std::string_view text) : impl_(std::make_unique<Impl>()) {
  impl_->text.assign(text);
  if (impl_->text.starts_with("\xEF\xBB\xBF")) impl_->text.erase(0, 3);
  // No network, no DTD loading, no entity substitution, no huge-document relaxation.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // The size is passed to libxml2 as an int, so a longer text is refused. The reader stays null,
  // and next reports this message.
  if (impl_->text.size() > static_cast<std::size_t>(INT32_MAX)) {
    impl_->error = "XML document too large";
    return;
  }
  impl_->reader = xmlReaderForMemory(impl_->text.data(), static_cast<int>(impl_->text.size()), nullptr, "UTF-8", options);
  if (impl_->reader)
    xmlTextReaderSetStructuredErrorHandler(
        impl_->reader, [](void* arg, xmlErrorPtr e) { Impl::on_error(arg, e); }, impl_.get());
}

XmlPull::~XmlPull() = default;

Result<XmlEvent> XmlPull::next() {
  auto fail = [&]() -> Result<XmlEvent> {
    return std::unexpected(Error::other(impl_->error.empty() ? "XML syntax error" : impl_->error));
  };
  if (!impl_->reader) return fail();
  if (pending_end_) {
    pending_end_ = false;
  }
  for (;;) {
    int r = xmlTextReaderRead(impl_->reader);
    // The recorded error is tested even when the read reports success, and before the end of
    // input, so a faulty document does not finish as Eof.
    if (r < 0 || !impl_->error.empty()) return fail();
    if (r == 0) return XmlEvent::Eof;
    int type = xmlTextReaderNodeType(impl_->reader);
    switch (type) {
      case XML_READER_TYPE_ELEMENT: {
        name_ = str(xmlTextReaderConstName(impl_->reader));
        attrs_.clear();
        // Asked before moving to the attributes, because libxml2 answers for the current node. An
        // Empty event has no End event after it.
        bool empty = xmlTextReaderIsEmptyElement(impl_->reader) == 1;
        while (xmlTextReaderMoveToNextAttribute(impl_->reader) == 1)
          attrs_.emplace_back(str(xmlTextReaderConstName(impl_->reader)), str(xmlTextReaderConstValue(impl_->reader)));
        xmlTextReaderMoveToElement(impl_->reader);
        return empty ? XmlEvent::Empty : XmlEvent::Start;
      }
      case XML_READER_TYPE_END_ELEMENT:
        name_ = str(xmlTextReaderConstName(impl_->reader));
        return XmlEvent::End;
      case XML_READER_TYPE_TEXT: {
        // Each run is trimmed by itself: " Part one \n" gives "Part one". A run of white space
        // alone produces no event.
        auto t = trim_xml_space(reinterpret_cast<const char*>(xmlTextReaderConstValue(impl_->reader)));
        if (t.empty()) continue;
        text_.assign(t);
        return XmlEvent::Text;
      }
      default:
        continue;  // comments, CDATA, processing instructions, white space, document type
    }
  }
}

// Cuts after the last colon: "epub:type" gives "type", and a name without a colon comes back
// whole. The result points into the argument.
std::string_view local_part(std::string_view name) {
  auto c = name.rfind(':');
  return c == std::string_view::npos ? name : name.substr(c + 1);
}

std::string_view XmlPull::local_name() const { return local_part(name_); }

// Needs the name as written, prefix included.
std::optional<std::string> XmlPull::attribute(std::string_view key) const {
  for (const auto& [k, v] : attrs_)
    if (k == key) return v;
  return std::nullopt;
}

// Ignores the prefix, so "xlink:href" answers for "href". The first match in stored order wins.
std::optional<std::string> XmlPull::attribute_local(std::string_view key) const {
  for (const auto& [k, v] : attrs_)
    if (local_part(k) == key) return v;
  return std::nullopt;
}

std::string_view trim_xml_space(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Takes the reference without "&" and ";" and returns its UTF-8 text, or nullopt for an unknown
// name or malformed number.
std::optional<std::string> resolve_entity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  if (!name.starts_with("#")) return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.starts_with("x")) {
    base = 16;
    digits.remove_prefix(1);
  }
  // One plus sign is allowed: "#+65" gives "A", "#++65" gives nullopt.
  if (digits.starts_with("+")) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t code = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  // Refuses trailing characters, as in "#65z", and numbers beyond 32 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Surrogates and values above U+10FFFF have no valid UTF-8 form.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::nullopt;
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Splits the code into 4, 6 and 6 bits: U+2014 becomes E2 80 94.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Splits it into 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

}  // namespace pellix::epub::parser
