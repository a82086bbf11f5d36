/*
 * Decodes binary Ion, either into an IonValue tree that holds its own data or as IonSpans that
 * only view the input. parse_stream checks the version marker and lets the recursive
 * IonReader::value build the tree. check_stream instead checks the first value and returns its
 * span, which span_field and span_unwrapped can walk and decode can turn into a tree where needed.
 * The reader's methods share one position that moves forward as they read, so calls must follow
 * the order of the data. Spans stay valid only as long as the input bytes do.
 */
#include "kfx/ion.hpp"

#include <bit>
#include <cstring>

#include "util/text_decode.hpp"

namespace pellix::kfx::ion {

namespace {

constexpr std::uint8_t kVersionMarker[4] = {0xE0, 0x01, 0x00, 0xEA};

Error invalid(const char* m) { return Error::invalid_data(m); }

}  // namespace

// The container reader returns this too when the file ends inside an entity, so both kinds of
// truncation look alike to callers.
Error unexpected_end() { return {ErrorKind::UnexpectedEof, "unexpected end of data", {}}; }

// In a struct, ids[i] names children[i], and the first match wins when an id is repeated. The kind
// check matters because an annotated value also fills ids, but with annotations that do not pair
// up with children.
const IonValue* IonValue::field(std::uint64_t id) const {
  if (kind != Kind::Struct) return nullptr;
  for (std::size_t i = 0; i < ids.size() && i < children.size(); ++i)
    if (ids[i] == id) return &children[i];
  return nullptr;
}

// Returns a reference into this tree, so the tree must outlive it. Nested annotations are all
// peeled off; an annotated node without children is returned itself.
const IonValue& IonValue::unwrapped() const {
  const IonValue* v = this;
  while (v->kind == Kind::Annotated && !v->children.empty()) v = &v->children.front();
  return *v;
}

// Each byte carries seven bits, highest group first, and a set top bit marks the last byte: 03 9D
// gives (3 << 7) | 0x1D, or 413.
Result<std::uint32_t> IonReader::var_uint(std::uint64_t limit) {
  std::uint32_t acc = 0;
  while (true) {
    if (pos_ >= limit || pos_ >= data_.size()) return std::unexpected(unexpected_end());
    const std::uint8_t b = data_[pos_++];
    acc = (acc << 7) | (b & 0x7F);
    if (b & 0x80) return acc;
  }
}

Result<std::uint64_t> IonReader::uint(std::uint64_t n, std::uint64_t limit) {
  if (n == 0) return 0;
  if (n > 8) return std::unexpected(invalid("integer too large (> 8 bytes)"));
  if (limit > data_.size()) limit = data_.size();
  // Comparing n with the bytes left, instead of adding it to pos_, keeps a huge n from
  // overflowing; the first test keeps the subtraction from wrapping. On failure the position stays
  // where it was.
  if (pos_ > limit || limit - pos_ < n) return std::unexpected(unexpected_end());
  std::uint64_t v = 0;
  // Big-endian: bytes 01 9D give 413.
  for (std::uint64_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
  pos_ += n;
  return v;
}

Result<std::span<const std::uint8_t>> IonReader::bytes(std::uint64_t n, std::uint64_t limit) {
  if (limit > data_.size()) limit = data_.size();
  if (pos_ > limit || limit - pos_ < n) return std::unexpected(unexpected_end());
  auto out = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
  pos_ += n;
  return out;
}

Result<std::uint32_t> IonReader::read_var_uint() { return var_uint(data_.size()); }
Result<std::uint64_t> IonReader::read_uint(std::uint64_t n) { return uint(n, data_.size()); }
Result<std::span<const std::uint8_t>> IonReader::take(std::uint64_t n) { return bytes(n, data_.size()); }
Result<IonValue> IonReader::read_value() {
  IonValue v;
  if (auto s = value(data_.size(), 0, &v); !s) return std::unexpected(std::move(s.error()));
  return v;
}

// Steps over one value without descending into it, so nested contents are not checked. At the end
// of the input it succeeds with a default span. The nibble rules must match those in value(), or
// the two would disagree on where a value ends.
Result<IonSpan> IonReader::read_span() {
  IonSpan span;
  if (pos_ >= data_.size()) return span;
  const std::uint64_t from = pos_;
  const std::uint8_t descriptor = data_[pos_++];
  span.type = descriptor >> 4;
  const unsigned nibble = descriptor & 0x0F;
  std::uint64_t length = nibble;
  if (nibble == 15 || span.type == 15) {
    span.null = true;
    length = 0;
  } else if (nibble == 14) {
    auto n = var_uint(data_.size());
    if (!n) return std::unexpected(n.error());
    length = *n;
  }
  // Without this, the true value 0x11 would swallow the first byte of the value after it.
  if (span.type == 1) length = 0;
  auto body = bytes(length, data_.size());
  if (!body) return std::unexpected(body.error());
  span.body = *body;
  // whole includes the descriptor and any length bytes, which decode needs to read the value
  // again; body holds the contents alone.
  span.whole = data_.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(pos_ - from));
  return span;
}

// `limit` is the end of the enclosing value (the input's end at the top): no
// part of this value may reach past it. Nesting is bounded by kMaxDepth.
// Children are decoded in place, where their parent keeps them.
Status IonReader::value(std::uint64_t limit, std::size_t depth, IonValue* out) {
  if (limit > data_.size()) limit = data_.size();
  // Nothing left to read counts as success and leaves out untouched, so the caller sees a default
  // value. Nulls below behave the same way.
  if (pos_ >= limit) return {};
  const std::uint8_t descriptor = data_[pos_++];
  const unsigned type = descriptor >> 4, nibble = descriptor & 0x0F;
  if (nibble == 15 || type == 15) return {};
  std::uint64_t length = nibble;
  if (nibble == 14) {
    auto n = var_uint(limit);
    if (!n) return std::unexpected(n.error());
    length = *n;
  }
  if (type == 1) length = 0;  // a bool's nibble is its value: no bytes follow
  if (pos_ > limit || limit - pos_ < length) return std::unexpected(unexpected_end());
  // end cannot pass limit after the check above; handing it to children as their limit keeps them
  // inside this value.
  const std::uint64_t end = pos_ + length;
  switch (type) {
    // Null padding, decimals and timestamps are skipped by their length, leaving out at its
    // default.
    case 0:
    case 5:
    case 6:
      pos_ = end;
      return {};
    case 1:
      if (out) {
        out->kind = IonValue::Kind::Bool;
        out->boolean = nibble != 0;
      }
      return {};
    case 2:
    case 3: {
      if (length > 8) return std::unexpected(invalid("integer too large (> 8 bytes)"));
      auto m = uint(length, end);
      if (!m) return std::unexpected(m.error());
      // Ion stores sign and magnitude separately, so 0x31 0x05 is -5. A magnitude of exactly 2^63
      // fits only as a negative number, and it is mapped to INT64_MIN directly because negating it
      // as an int64 would overflow.
      constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;
      std::int64_t v = 0;
      if (type == 2) {
        if (*m >= kHigh) return std::unexpected(invalid("positive integer too large for i64"));
        v = static_cast<std::int64_t>(*m);
      } else {
        if (*m > kHigh) return std::unexpected(invalid("negative integer too large for i64"));
        v = *m == kHigh ? INT64_MIN : -static_cast<std::int64_t>(*m);
      }
      if (out) {
        out->kind = IonValue::Kind::Int;
        out->integer = v;
      }
      return {};
    }
    case 4: {
      // Set before the length test because a float with no bytes stands for 0.0.
      if (out) {
        out->kind = IonValue::Kind::Float;
        out->number = 0.0;
      }
      if (length == 0) return {};
      if (length != 4 && length != 8) return std::unexpected(invalid("invalid float length"));
      auto m = uint(length, end);
      if (!m) return std::unexpected(m.error());
      if (out)
        out->number = length == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*m)))
                                  : std::bit_cast<double>(*m);
      return {};
    }
    case 7: {
      if (length > 8) return std::unexpected(invalid("integer too large (> 8 bytes)"));
      auto m = uint(length, end);
      if (!m) return std::unexpected(m.error());
      if (out) {
        out->kind = IonValue::Kind::Symbol;
        out->symbol = *m;
      }
      return {};
    }
    case 8:
    case 9:
    case 10: {
      auto b = bytes(length, end);
      if (!b) return std::unexpected(b.error());
      // With a null out the value is only checked, so the bounds test above still runs but nothing
      // is copied.
      if (!out) return {};
      std::string_view raw(reinterpret_cast<const char*>(b->data()), b->size());
      if (type == 8) {
        out->kind = IonValue::Kind::String;
        // Malformed UTF-8 does not fail the parse; it is decoded lossily. Clobs and blobs keep
        // their bytes unchanged.
        out->bytes = util::is_valid_utf8(raw) ? std::string(raw) : util::decode_utf8_lossy(raw);
      } else {
        out->kind = IonValue::Kind::Blob;
        out->bytes.assign(raw);
      }
      return {};
    }
    case 11:
    case 12:
    case 13: {
      // Bounds the recursion, so deeply nested input yields an error instead of exhausting the
      // stack.
      if (depth + 1 > kMaxDepth) return std::unexpected(invalid("Ion data nested too deeply"));
      if (out) out->kind = type == 13 ? IonValue::Kind::Struct : IonValue::Kind::List;
      while (pos_ < end) {
        if (type == 13) {
          auto id = var_uint(end);
          if (!id) return std::unexpected(id.error());
          if (out) out->ids.push_back(*id);
          // A field id with no value after it has to be caught here, since value() would accept
          // the empty remainder and leave a default child.
          if (pos_ >= end) return std::unexpected(unexpected_end());
        }
        // The pointer to the new child stays valid during the call, because its next sibling is
        // appended only after the call returns.
        if (auto s = value(end, depth + 1, out ? &out->children.emplace_back() : nullptr); !s) return s;
      }
      return {};
    }
    case 14: {
      if (depth + 1 > kMaxDepth) return std::unexpected(invalid("Ion data nested too deeply"));
      auto annot_length = var_uint(end);
      if (!annot_length) return std::unexpected(annot_length.error());
      // var_uint never reads past end, so this subtraction cannot wrap.
      if (end - pos_ < *annot_length) return std::unexpected(unexpected_end());
      const std::uint64_t annot_end = pos_ + *annot_length;
      if (out) out->kind = IonValue::Kind::Annotated;
      while (pos_ < annot_end) {
        auto id = var_uint(annot_end);
        if (!id) return std::unexpected(id.error());
        if (out) out->ids.push_back(*id);
      }
      // The child is added even when no value follows the annotations, so unwrapped() ends on a
      // default value and not on the annotated node.
      IonValue* inner = out ? &out->children.emplace_back() : nullptr;
      if (pos_ < end) return value(end, depth + 1, inner);
      return {};
    }
    default:
      return {};
  }
}

// Only the first value after the marker is read; anything behind it is ignored.
Result<IonValue> parse_stream(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kVersionMarker, 4) != 0)
    return std::unexpected(Error::invalid_data("not Ion data (missing BVM)"));
  IonReader reader(bytes);
  reader.set_position(4);
  return reader.read_value();
}

Result<IonSpan> check_stream(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kVersionMarker, 4) != 0)
    return std::unexpected(Error::invalid_data("not Ion data (missing BVM)"));
  IonReader reader(bytes);
  reader.set_position(4);
  if (auto s = reader.check_value(); !s) return std::unexpected(std::move(s.error()));
  // Rewinds to the first value, because the check has already moved past it.
  reader.set_position(4);
  return reader.read_span();
}

// Scans the struct from its start on each call, and as in IonValue::field the first match wins.
// Damaged data met before a match gives the same nullopt as an absent field.
std::optional<IonSpan> span_field(const IonSpan& span, std::uint64_t id) {
  if (span.type != 13 || span.null) return std::nullopt;
  IonReader r(span.body);
  while (r.position() < r.size()) {
    auto field = r.read_var_uint();
    if (!field) return std::nullopt;
    auto v = r.read_span();
    if (!v) return std::nullopt;
    if (*field == id) return *v;
  }
  return std::nullopt;
}

IonSpan span_unwrapped(IonSpan span) {
  while (span.type == 14 && !span.null) {
    IonReader r(span.body);
    auto annotations = r.read_var_uint();
    if (!annotations) return {};
    // The body starts with the byte length of the annotation list, which is skipped unread. For
    // body 81 84 21 07 the length is 1, so 84 is passed over and the inner value is 21 07.
    r.set_position(r.position() + *annotations);
    auto inner = r.read_span();
    if (!inner) return {};
    span = *inner;
  }
  return span;
}

// Starts from whole because the type sits in the descriptor. A span carries no version marker, so
// parse_stream would reject it.
Result<IonValue> decode(const IonSpan& span) {
  IonReader reader(span.whole);
  return reader.read_value();
}

}  // namespace pellix::kfx::ion
