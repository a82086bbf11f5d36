#pragma once
// JSON text as the back end writes it: compact, object members of stored
// values in ascending byte order of their names, floats in shortest
// round-trip form ("1.0", "0.001", "1e21"), non-finite floats as null.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core::json {

using Json = nlohmann::json;

// Shortest text that reads back to the same double ("2.0", "1e21", "1e-7").
std::string format_f64(double v);
// Shortest text that reads back to the same float (for 32-bit scores).
std::string format_f32(float v);

// Compact text of a parsed value (members in the value's own, sorted order).
std::string compact(const Json& v);

// Parses text, refusing values nested deeper than `max_depth` (an object or
// array at the top is depth 1) with "recursion limit exceeded".
constexpr int kMaxDepth = 512;
Result<Json> parse(std::string_view text, int max_depth = kMaxDepth);

// The same with a failure that tells whether the nesting limit was the cause
// and, when the text is an object, under which of its members it was hit.
struct ParseFailure {
  std::string text;
  bool too_deep = false;
  std::string top_key;  // empty when the limit was hit outside any member
};
std::expected<Json, ParseFailure> parse_detailed(std::string_view text, int max_depth = kMaxDepth);
// True when `v` nests no deeper than `max_depth`.
bool within_depth(const Json& v, int max_depth = kMaxDepth);

// Streaming writer for reply records, which keep their declared member
// order. Keys and values are written in call order; commas are automatic.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& null();
  Writer& boolean(bool b);
  Writer& i64(int64_t v);
  Writer& u64(uint64_t v);
  Writer& f64(double v);
  Writer& f32(float v);
  Writer& str(std::string_view s);
  Writer& value(const Json& v);  // a stored/any JSON value, compact
  // A value already written in this form (see json_canonical.hpp), copied.
  Writer& raw(std::string_view json);

  template <class T, class F>
  Writer& opt(const std::optional<T>& v, F&& write) {
    if (v) write(*this, *v); else null();
    return *this;
  }
  Writer& opt_str(const std::optional<std::string>& v) { return v ? str(*v) : null(); }
  Writer& opt_i64(const std::optional<int64_t>& v) { return v ? i64(*v) : null(); }
  Writer& opt_f64(const std::optional<double>& v) { return v ? f64(*v) : null(); }

  void reserve(size_t bytes) { out_.reserve(bytes); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // Hands the text written so far to `sink` whenever an object ends with at
  // least `block_bytes` pending, so a long reply never sits whole in memory.
  // `flush` hands over the rest; `text` and `take` then hold only what was
  // written since.
  void stream_to(std::function<void(std::string_view)> sink, size_t block_bytes);
  void flush();

 private:
  void before_value();
  std::string out_;
  bool need_comma_ = false;
  std::function<void(std::string_view)> sink_;
  size_t block_bytes_ = 0;
};

// Appends `s` as a JSON string literal.
void append_string(std::string& out, std::string_view s);

}  // namespace core::json
