/*
 * Parses JSON through nlohmann's callback interface while noting where keys and object ends stand,
 * then checks typed fields of one object against those notes. The two halves meet in the path
 * strings: the callback builds paths such as "a.b[0].c", and RecordReader has to spell them the
 * same way to find a position. parse must therefore fill the Document before a reader is used, and
 * both the Document and the object must outlive the reader, which holds references. Functions that
 * can fail return the fault text, or nullopt on success.
 */
#include "mcp/strict_json.hpp"

#include <iterator>
#include <set>

namespace mcp::strict {

namespace {

// Input iterator that remembers how far the parser has read.
struct CountingIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Shared high-water mark, held by pointer because the parser works on copies of the iterator.
  // Null on the end iterator, which has nothing to report.
  const char** hi = nullptr;

  reference operator*() const { return *p; }
  CountingIter& operator++() {
    ++p;
    if (hi && p > *hi) *hi = p;
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter t = *this;
    ++*this;
    return t;
  }
  bool operator==(const CountingIter& o) const { return p == o.p; }
  bool operator!=(const CountingIter& o) const { return p != o.p; }
};

Position position_of(std::string_view text, size_t pos) {
  Position r;
  size_t last_nl = std::string_view::npos;
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++r.line;
      last_nl = i;
    }
  }
  r.column = last_nl == std::string_view::npos ? pos : pos - last_nl - 1;
  return r;
}

// One open object or array. `path` is its own path, `key` the member being read, `keys` those seen
// so far, and `index` the array element that comes next.
struct Frame {
  bool object = false;
  std::string path;
  std::string key;
  std::set<std::string> keys;
  size_t index = 0;
};

// Thrown out of the callback to stop the parse; returning false there would merely discard the
// value and read on.
struct TooDeep {};

}  // namespace

std::string at(std::string_view what, Position p) {
  return std::string(what) + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Expects a fresh Document, because emplace keeps entries that are already there. After a failure
// `value` is unchanged, but positions noted up to the fault remain.
std::optional<std::string> parse(std::string_view text, Document& out, int max_depth) {
  const char* hi = text.data();
  std::vector<Frame> stack;
  // With path "a", gives "a.b" for key b of an object and "a[2]" for index 2 of an array.
  auto path_of_next_value = [&]() -> std::string {
    if (stack.empty()) return "";
    const Frame& f = stack.back();
    if (f.object) return f.path.empty() ? f.key : f.path + "." + f.key;
    return f.path + "[" + std::to_string(f.index) + "]";
  };
  auto after_value = [&]() {
    if (!stack.empty() && !stack.back().object) ++stack.back().index;
  };
  auto cb = [&](int depth, Json::parse_event_t ev, Json& parsed) -> bool {
    // A value directly inside 128 nested containers has depth 128 and passes the default limit;
    // one level more throws.
    if (depth > max_depth) throw TooDeep{};
    const size_t pos = static_cast<size_t>(hi - text.data());
    switch (ev) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Frame f;
        f.object = ev == Json::parse_event_t::object_start;
        f.path = path_of_next_value();
        stack.push_back(std::move(f));
        break;
      }
      case Json::parse_event_t::key: {
        Frame& f = stack.back();
        f.key = parsed.get<std::string>();
        const std::string p = f.path.empty() ? f.key : f.path + "." + f.key;
        // The parsed object keeps a single value per key, so a repeat can be noticed only here. A
        // third occurrence leaves the second one's position in place.
        if (!f.keys.insert(f.key).second) out.duplicates.emplace(p, position_of(text, pos));
        else out.positions.emplace(p, position_of(text, pos));
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) {
          if (stack.back().object) out.positions.emplace(stack.back().path + "}", position_of(text, pos));
          stack.pop_back();
        }
        // Runs after the pop, so a finished container advances the index of its parent array, not
        // its own.
        after_value();
        break;
      case Json::parse_event_t::value:
        after_value();
        break;
    }
    return true;
  };
  try {
    CountingIter first{text.data(), &hi};
    CountingIter last{text.data() + text.size(), nullptr};
    // Exceptions are on because the handlers below turn them into descriptions; comments in the
    // text remain a syntax error.
    out.value = Json::parse(first, last, cb, true, false);
  } catch (const TooDeep&) {
    return at("recursion limit exceeded", position_of(text, static_cast<size_t>(hi - text.data())));
  } catch (const Json::parse_error& e) {
    // The library's message quotes the text it read; describe by kind only.
    const size_t byte = e.byte > 0 ? e.byte - 1 : 0;
    std::string what;
    // `byte` is zero-based. For "{" it is 1, equal to the size, so the input ended early; for "{]"
    // it is also 1 but inside the text, giving a syntax error at column 2. The trailing-characters
    // case relies on the wording of the library's message.
    if (byte >= text.size()) what = "EOF while parsing a value";
    else if (std::string_view(e.what()).find("expected end of input") != std::string_view::npos)
      what = "trailing characters";
    else what = "syntax error";
    return at(what, position_of(text, byte >= text.size() ? text.size() : byte + 1));
  }
  return std::nullopt;
}

std::optional<std::string> RecordReader::dup(const std::string& key) const {
  auto it = doc_.duplicates.find(child_path(key));
  if (it == doc_.duplicates.end()) return std::nullopt;
  return at("duplicate field `" + key + "`", it->second);
}

// Merges absent and null, so a caller that must tell them apart has to ask obj_ itself. The
// pointer refers into obj_.
const Json* RecordReader::member(const std::string& key) const {
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

Position RecordReader::key_pos(const std::string& key) const {
  auto it = doc_.positions.find(child_path(key));
  return it == doc_.positions.end() ? end_pos() : it->second;
}

Position RecordReader::end_pos() const {
  auto it = doc_.positions.find(path_ + "}");
  return it == doc_.positions.end() ? Position{} : it->second;
}

std::optional<std::string> RecordReader::expect_object(const Json& v) const {
  if (v.is_object()) return std::nullopt;
  auto it = doc_.positions.find(path_);
  return at("invalid type: " + type_name(v) + ", expected " + record_,
            it == doc_.positions.end() ? end_pos() : it->second);
}

// An absent or null member leaves `out` untouched. The repeat check comes first and so wins over a
// type fault.
std::optional<std::string> RecordReader::opt_string(const std::string& key, std::optional<std::string>& out) const {
  if (auto d = dup(key)) return d;
  const Json* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return at("invalid type: " + type_name(*v) + ", expected a string", key_pos(key));
  out = v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> RecordReader::req_string(const std::string& key, std::string& out) const {
  if (auto d = dup(key)) return d;
  const Json* v = member(key);
  // An explicit null has a key to point at; a missing field is reported at the object's closing
  // brace.
  if (!v) {
    if (obj_.contains(key)) return at("invalid type: null, expected a string", key_pos(key));
    return at("missing field `" + key + "`", end_pos());
  }
  if (!v->is_string()) return at("invalid type: " + type_name(*v) + ", expected a string", key_pos(key));
  out = v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> RecordReader::opt_bool(const std::string& key, std::optional<bool>& out) const {
  if (auto d = dup(key)) return d;
  const Json* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return at("invalid type: " + type_name(*v) + ", expected a boolean", key_pos(key));
  out = v->get<bool>();
  return std::nullopt;
}

std::optional<std::string> RecordReader::opt_string_array(const std::string& key,
                                                          std::optional<std::vector<std::string>>& out) const {
  if (auto d = dup(key)) return d;
  const Json* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) return at("invalid type: " + type_name(*v) + ", expected a sequence", key_pos(key));
  // Collected aside so that a bad element leaves `out` unchanged. Elements have no recorded
  // position of their own, so the fault points at the array's key. An empty array still sets
  // `out`, unlike an absent one.
  std::vector<std::string> items;
  for (const auto& e : *v) {
    if (!e.is_string()) return at("invalid type: " + type_name(e) + ", expected a string", key_pos(key));
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return std::nullopt;
}

}  // namespace mcp::strict
