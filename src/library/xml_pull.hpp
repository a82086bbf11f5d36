#pragma once
// Event-by-event XML reading over a document held in memory. No network,
// no DTD loading and no entity substitution: an entity reference that is not
// one of the predefined ones is never expanded.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace library {

class XmlPull {
 public:
  enum class Kind { Start, End, Empty, Text, Other, Eof };
  struct Event {
    Kind kind = Kind::Eof;
    std::string name;  // qualified name as written (Start, End, Empty)
    std::string text;  // character content with references resolved (Text)
  };
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  explicit XmlPull(std::string_view document);
  ~XmlPull();
  XmlPull(const XmlPull&) = delete;
  XmlPull& operator=(const XmlPull&) = delete;

  // The next event; an error ends the document for the caller.
  core::Result<Event> next();
  // Attributes of the element of the last Start or Empty event, in order.
  Attributes attributes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace library
