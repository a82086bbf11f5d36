#pragma once
// A pull reader over an XML document held as UTF-8 text, with network access,
// DTD loading and entity expansion off. Events carry the element's name as
// written and its local part (after the last colon); text runs are trimmed of
// XML white space and empty runs are not reported.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::epub::parser {

enum class XmlEvent { Start, Empty, End, Text, Eof };

class XmlPull {
 public:
  explicit XmlPull(std::string_view text);
  ~XmlPull();
  XmlPull(const XmlPull&) = delete;
  XmlPull& operator=(const XmlPull&) = delete;

  // The next event, or an error of kind other with the reader's message.
  Result<XmlEvent> next();
  std::string_view name() const { return name_; }        // full tag name
  std::string_view local_name() const;
  std::string_view text() const { return text_; }
  // Attributes of the current Start/Empty element, in document order.
  const std::vector<std::pair<std::string, std::string>>& attributes() const { return attrs_; }
  // The first attribute whose whole name is `key`.
  std::optional<std::string> attribute(std::string_view key) const;
  // The first attribute whose local name is `key`.
  std::optional<std::string> attribute_local(std::string_view key) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_, text_;
  std::vector<std::pair<std::string, std::string>> attrs_;
  bool pending_end_ = false;
};

std::string_view local_part(std::string_view name);
std::string_view trim_xml_space(std::string_view s);
// The replacement of a general entity reference's name, or none.
std::optional<std::string> resolve_entity(std::string_view name);

}  // namespace pellix::epub::parser
