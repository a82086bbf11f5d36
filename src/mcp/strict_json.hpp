#pragma once
// Reading a configuration record from JSON text with positions: duplicate
// members are refused, and every fault is described by kind, member and
// line/column only, never by the text it found, since records carry
// credentials.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp::strict {

using Json = nlohmann::json;

struct Position {
  size_t line = 1;
  size_t column = 0;
};

// The parsed document and where each member key (by dotted path) and each
// object's end (path + "}") stood.
struct Document {
  Json value;
  std::map<std::string, Position> positions;
  // Members that stood more than once in their object (first repeat).
  std::map<std::string, Position> duplicates;
};

// "<what> at line L column C".
std::string at(std::string_view what, Position p);

// Parses the whole text as one value; fails with a description (syntax,
// nesting beyond `max_depth`). Repeated members are noted in `duplicates`;
// the record readers refuse those they read.
std::optional<std::string> parse(std::string_view text, Document& out, int max_depth = 128);

// JSON type name used in descriptions ("string", "integer", "map", ...).
std::string type_name(const Json& v);

// Reads fields of one record at `path` (dotted; "" for the top level).
class RecordReader {
 public:
  RecordReader(const Document& doc, const Json& obj, std::string path, std::string record_name)
      : doc_(doc), obj_(obj), path_(std::move(path)), record_(std::move(record_name)) {}

  // Fault when the value at this path is not an object.
  std::optional<std::string> expect_object(const Json& v) const;
  // Optional string (absent or null: none).
  std::optional<std::string> opt_string(const std::string& key, std::optional<std::string>& out) const;
  std::optional<std::string> req_string(const std::string& key, std::string& out) const;
  std::optional<std::string> opt_bool(const std::string& key, std::optional<bool>& out) const;
  std::optional<std::string> opt_string_array(const std::string& key,
                                              std::optional<std::vector<std::string>>& out) const;
  // The member's value when present and not null.
  const Json* member(const std::string& key) const;
  // Fault when a member this record reads stood twice.
  std::optional<std::string> dup(const std::string& key) const;
  std::string child_path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
  Position key_pos(const std::string& key) const;
  Position end_pos() const;
  const std::string& record() const { return record_; }

 private:
  const Document& doc_;
  const Json& obj_;
  std::string path_;
  std::string record_;
};

}  // namespace mcp::strict
