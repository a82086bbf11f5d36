#pragma once
// The Ion binary encoding (version 1.0) as KFX books use it: a decoder of one
// value into an owned tree. Symbols stay numeric; the symbol table turns them
// into text. Decimals and timestamps are skipped (read as Null).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pellix/error.hpp"

namespace pellix::kfx::ion {

// How deep lists, structs and annotation wrappers may nest; deeper data is
// refused as invalid, so decoding (and releasing) a value stays bounded.
inline constexpr std::size_t kMaxDepth = 1'000;

struct IonValue {
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Symbol, String, Blob, List, Struct, Annotated };

  Kind kind = Kind::Null;
  union {  // the member of the value's kind
    bool boolean;
    std::int64_t integer = 0;
    double number;
    std::uint64_t symbol;
  };
  std::string bytes;                // String: UTF-8 text; Blob: the bytes
  std::vector<IonValue> children;   // List: the elements; Struct: the field values; Annotated: the one inner value
  std::vector<std::uint64_t> ids;   // Struct: the field ids (parallel to children); Annotated: the annotations

  bool is(Kind k) const { return kind == k; }
  bool is_struct() const { return kind == Kind::Struct; }
  bool is_list() const { return kind == Kind::List; }
  bool is_string() const { return kind == Kind::String; }
  bool is_int() const { return kind == Kind::Int; }
  bool is_symbol() const { return kind == Kind::Symbol; }

  // A struct's first field with this id; later duplicates are never seen.
  // Null for a missing field and for every other kind of value.
  const IonValue* field(std::uint64_t id) const;
  // Follows Annotated values to the first value that is not one.
  const IonValue& unwrapped() const;
  std::size_t field_count() const { return kind == Kind::Struct ? children.size() : 0; }
};

// One value where it stands in the bytes, its contents not decoded: for
// taking a few parts of a large value whose bytes have been checked whole
// (`check_stream`), without building its tree.
struct IonSpan {
  unsigned type = 15;  // the type code (14: an annotation wrapper); 15 past the end
  bool null = false;   // a null of any type
  std::span<const std::uint8_t> whole;  // descriptor, length and body
  std::span<const std::uint8_t> body;   // the representation alone
};

class IonReader {
 public:
  explicit IonReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t position() const { return pos_; }
  void set_position(std::uint64_t p) { pos_ = p; }
  std::size_t size() const { return data_.size(); }

  // One value at the current position; Null at the end of the input.
  Result<IonValue> read_value();
  // The next value's place, moving past it; type 15 at the end of the input.
  // Only its header and length are read: its contents are unchecked.
  Result<IonSpan> read_span();
  // Reads one value as read_value does, building nothing.
  Status check_value() { return value(data_.size(), 0, nullptr); }
  // A VarUInt: 7 bits a byte, the byte with its top bit set ends it; bits
  // above 31 are dropped.
  Result<std::uint32_t> read_var_uint();
  // n big-endian bytes as an unsigned number (n at most 8).
  Result<std::uint64_t> read_uint(std::uint64_t n);
  // n bytes, moving past them.
  Result<std::span<const std::uint8_t>> take(std::uint64_t n);

 private:
  // Reads one value into `out`, or only checks it when `out` is null.
  Status value(std::uint64_t limit, std::size_t depth, IonValue* out);
  Result<std::uint32_t> var_uint(std::uint64_t limit);
  Result<std::uint64_t> uint(std::uint64_t n, std::uint64_t limit);
  Result<std::span<const std::uint8_t>> bytes(std::uint64_t n, std::uint64_t limit);

  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

// The stream rule of every KFX blob: the binary version marker E0 01 00 EA,
// then one value (anything after it is ignored).
Result<IonValue> parse_stream(std::span<const std::uint8_t> bytes);
// The same reading without building the value: whether parse_stream would
// succeed, and the first value's span when it does.
Result<IonSpan> check_stream(std::span<const std::uint8_t> bytes);
// A struct span's first field with this id; none when it has none.
std::optional<IonSpan> span_field(const IonSpan& span, std::uint64_t id);
// Follows annotation wrappers to the value inside.
IonSpan span_unwrapped(IonSpan span);
// The value a span holds, decoded.
Result<IonValue> decode(const IonSpan& span);

Error unexpected_end();

}  // namespace pellix::kfx::ion
