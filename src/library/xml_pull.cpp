#include "library/xml_pull.hpp"

#include <libxml/xmlreader.h>

namespace library {

namespace {

void ignore_error(void*, const xmlError*) {}

std::string as_string(const xmlChar* s) { return s == nullptr ? std::string() : reinterpret_cast<const char*>(s); }

}  // namespace

struct XmlPull::Impl {
  xmlTextReaderPtr reader = nullptr;
  bool done = false;
};

XmlPull::XmlPull(std::string_view document) : impl_(std::make_unique<Impl>()) {
  // XML_PARSE_NOENT and XML_PARSE_DTDLOAD stay off on purpose.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  impl_->reader = xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8", options);
  if (impl_->reader != nullptr) {
    xmlTextReaderSetStructuredErrorHandler(impl_->reader, reinterpret_cast<xmlStructuredErrorFunc>(ignore_error),
                                           nullptr);
  }
}

XmlPull::~XmlPull() {
  if (impl_->reader != nullptr) xmlFreeTextReader(impl_->reader);
}

core::Result<XmlPull::Event> XmlPull::next() {
  Event ev;
  if (impl_->reader == nullptr) return core::fail("cannot create the XML reader");
  if (impl_->done) return ev;
  int rc = xmlTextReaderRead(impl_->reader);
  if (rc < 0) {
    impl_->done = true;
    return core::fail("malformed XML");
  }
  if (rc == 0) {
    impl_->done = true;
    return ev;
  }
  switch (xmlTextReaderNodeType(impl_->reader)) {
    case XML_READER_TYPE_ELEMENT:
      ev.kind = xmlTextReaderIsEmptyElement(impl_->reader) ? Kind::Empty : Kind::Start;
      ev.name = as_string(xmlTextReaderConstName(impl_->reader));
      break;
    case XML_READER_TYPE_END_ELEMENT:
      ev.kind = Kind::End;
      ev.name = as_string(xmlTextReaderConstName(impl_->reader));
      break;
    case XML_READER_TYPE_TEXT:
      ev.kind = Kind::Text;
      ev.text = as_string(xmlTextReaderConstValue(impl_->reader));
      break;
    default:  // CDATA, comments, white space, PIs, document type, entity refs
      ev.kind = Kind::Other;
      break;
  }
  return ev;
}

XmlPull::Attributes XmlPull::attributes() {
  Attributes out;
  if (impl_->reader == nullptr) return out;
  while (xmlTextReaderMoveToNextAttribute(impl_->reader) == 1) {
    out.emplace_back(as_string(xmlTextReaderConstName(impl_->reader)),
                     as_string(xmlTextReaderConstValue(impl_->reader)));
  }
  xmlTextReaderMoveToElement(impl_->reader);
  return out;
}

}  // namespace library
