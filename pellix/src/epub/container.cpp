/*
 * Pulls XML events from the container document until a rootfile element carries a full-path, and
 * returns that path. Malformed markup after that element goes unreported, because reading stops
 * there.
 */
#include "epub/parsers.hpp"
#include "pellix/xml_pull.hpp"
#include "util/text_decode.hpp"

namespace pellix::epub::parser {

Result<std::string> parse_container(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!util::is_valid_utf8(bytes)) return std::unexpected(Error::invalid_data("container.xml is not valid UTF-8"));
  XmlPull xml(bytes);
  for (;;) {
    auto ev = xml.next();
    if (!ev) return std::unexpected(std::move(ev.error()));
    // Also reached when rootfile elements exist but lack a full-path.
    if (*ev == XmlEvent::Eof) return std::unexpected(Error::invalid_data("No rootfile found in container.xml"));
    if ((*ev == XmlEvent::Start || *ev == XmlEvent::Empty) && xml.name() == "rootfile")
      if (auto path = xml.attribute("full-path")) return *path;
  }
}

}  // namespace pellix::epub::parser
