#include "kfx/ion.hpp"

#include <bit>
#include <cstring>

#include "util/text_decode.hpp"

namespace pellix::kfx::ion {

namespace {

constexpr std::uint8_t kVersionMarker[4] = {0xE0, 0x01, 0x00, 0xEA};

Error invalid(const char* m) { return Error::invalid_data(m); }

}  // namespace

Error unexpected_end() { return {ErrorKind::UnexpectedEof, "unexpected end of data", {}}; }

const IonValue* IonValue::field(std::uint64_t id) const {
  if (kind != Kind::Struct) return nullptr;
  for (std::size_t i = 0; i < ids.size() && i < children.size(); ++i)
    if (ids[i] == id) return &children[i];
  return nullptr;
}

const IonValue& IonValue::unwrapped() const {
  const IonValue* v = this;
  while (v->kind == Kind::Annotated && !v->children.empty()) v = &v->children.front();
  return *v;
}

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
  if (pos_ > limit || limit - pos_ < n) return std::unexpected(unexpected_end());
  std::uint64_t v = 0;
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
Result<IonValue> IonReader::read_value() { return value(data_.size(), 0); }

// `limit` is the end of the enclosing value (the input's end at the top): no
// part of this value may reach past it. Nesting is bounded by kMaxDepth.
Result<IonValue> IonReader::value(std::uint64_t limit, std::size_t depth) {
  IonValue v;
  if (limit > data_.size()) limit = data_.size();
  if (pos_ >= limit) return v;
  const std::uint8_t descriptor = data_[pos_++];
  const unsigned type = descriptor >> 4, nibble = descriptor & 0x0F;
  if (nibble == 15 || type == 15) return v;
  std::uint64_t length = nibble;
  if (nibble == 14) {
    auto n = var_uint(limit);
    if (!n) return std::unexpected(n.error());
    length = *n;
  }
  if (type == 1) length = 0;  // a bool's nibble is its value: no bytes follow
  if (pos_ > limit || limit - pos_ < length) return std::unexpected(unexpected_end());
  const std::uint64_t end = pos_ + length;
  switch (type) {
    case 0:
    case 5:
    case 6:
      pos_ = end;
      return v;
    case 1:
      v.kind = IonValue::Kind::Bool;
      v.boolean = nibble != 0;
      return v;
    case 2:
    case 3: {
      if (length > 8) return std::unexpected(invalid("integer too large (> 8 bytes)"));
      auto m = uint(length, end);
      if (!m) return std::unexpected(m.error());
      constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;
      v.kind = IonValue::Kind::Int;
      if (type == 2) {
        if (*m >= kHigh) return std::unexpected(invalid("positive integer too large for i64"));
        v.integer = static_cast<std::int64_t>(*m);
      } else {
        if (*m > kHigh) return std::unexpected(invalid("negative integer too large for i64"));
        v.integer = *m == kHigh ? INT64_MIN : -static_cast<std::int64_t>(*m);
      }
      return v;
    }
    case 4: {
      v.kind = IonValue::Kind::Float;
      if (length == 0) return v;
      if (length != 4 && length != 8) return std::unexpected(invalid("invalid float length"));
      auto m = uint(length, end);
      if (!m) return std::unexpected(m.error());
      if (length == 4)
        v.number = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*m)));
      else
        v.number = std::bit_cast<double>(*m);
      return v;
    }
    case 7: {
      if (length > 8) return std::unexpected(invalid("integer too large (> 8 bytes)"));
      auto m = uint(length, end);
      if (!m) return std::unexpected(m.error());
      v.kind = IonValue::Kind::Symbol;
      v.symbol = *m;
      return v;
    }
    case 8:
    case 9:
    case 10: {
      auto b = bytes(length, end);
      if (!b) return std::unexpected(b.error());
      std::string_view raw(reinterpret_cast<const char*>(b->data()), b->size());
      if (type == 8) {
        v.kind = IonValue::Kind::String;
        v.bytes = util::is_valid_utf8(raw) ? std::string(raw) : util::decode_utf8_lossy(raw);
      } else {
        v.kind = IonValue::Kind::Blob;
        v.bytes.assign(raw);
      }
      return v;
    }
    case 11:
    case 12:
    case 13: {
      if (depth + 1 > kMaxDepth) return std::unexpected(invalid("Ion data nested too deeply"));
      v.kind = type == 13 ? IonValue::Kind::Struct : IonValue::Kind::List;
      while (pos_ < end) {
        if (type == 13) {
          auto id = var_uint(end);
          if (!id) return std::unexpected(id.error());
          v.ids.push_back(*id);
          if (pos_ >= end) return std::unexpected(unexpected_end());
        }
        auto child = value(end, depth + 1);
        if (!child) return std::unexpected(std::move(child.error()));
        v.children.push_back(std::move(*child));
      }
      return v;
    }
    case 14: {
      if (depth + 1 > kMaxDepth) return std::unexpected(invalid("Ion data nested too deeply"));
      auto annot_length = var_uint(end);
      if (!annot_length) return std::unexpected(annot_length.error());
      if (end - pos_ < *annot_length) return std::unexpected(unexpected_end());
      const std::uint64_t annot_end = pos_ + *annot_length;
      v.kind = IonValue::Kind::Annotated;
      while (pos_ < annot_end) {
        auto id = var_uint(annot_end);
        if (!id) return std::unexpected(id.error());
        v.ids.push_back(*id);
      }
      if (pos_ < end) {
        auto inner = value(end, depth + 1);
        if (!inner) return std::unexpected(std::move(inner.error()));
        v.children.push_back(std::move(*inner));
      } else {
        v.children.emplace_back();
      }
      return v;
    }
    default:
      return v;
  }
}

Result<IonValue> parse_stream(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kVersionMarker, 4) != 0)
    return std::unexpected(Error::invalid_data("not Ion data (missing BVM)"));
  IonReader reader(bytes);
  reader.set_position(4);
  return reader.read_value();
}

}  // namespace pellix::kfx::ion
