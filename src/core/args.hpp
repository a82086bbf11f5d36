#pragma once
// Reading argument records from parsed JSON, with the refusal texts the
// command interface promises ("missing field `x`", "invalid type: null,
// expected a string", "invalid length 0, expected struct X with 1 element").
//
// A record type R declares its fields in order:
//
//   static const core::args::Field<R> kFields[] = {
//     {"bookId", core::args::Required, [](R& r, const Json& v) { return into(r.book_id, text(v)); }},
//     {"includeDeleted", core::args::Optional, [](R& r, const Json& v) { return into(r.include_deleted, boolean(v)); }},
//   };
//   return core::args::read_record<R>(value, "ListAnnotationsArgs", kFields);
//
// Optional fields are std::optional members; a JSON null or an absent key
// leaves them empty without calling the field's reader.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core::args {

using Json = nlohmann::json;

// How a refused value is named in error texts ("integer `5`", "map", ...).
std::string found(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);
std::string missing_field(std::string_view key);

// Plain field types.
Result<std::string> text(const Json& v);
Result<int64_t> i64(const Json& v);
Result<int32_t> i32(const Json& v);
Result<bool> boolean(const Json& v);
Result<float> f32(const Json& v);
Result<double> f64(const Json& v);
inline Result<Json> any(const Json& v) { return v; }
Result<std::vector<std::string>> text_list(const Json& v);
Result<std::vector<float>> f32_list(const Json& v);

// A list whose elements are read by `elem` (a callable Json -> Result<T>).
template <class F>
auto list(const Json& v, F&& elem) -> Result<std::vector<typename decltype(elem(v))::value_type>> {
  using T = typename decltype(elem(v))::value_type;
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = elem(e);
    if (!r) return fail(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Moves a read value into a record member.
template <class T>
Status into(T& dst, Result<T>&& r) {
  if (!r) return fail(std::move(r).error());
  dst = std::move(*r);
  return {};
}
template <class T>
Status into(std::optional<T>& dst, Result<T>&& r) {
  if (!r) return fail(std::move(r).error());
  dst = std::move(*r);
  return {};
}

enum Presence { Required, Optional };

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  Status (*read)(R&, const Json&);
};

namespace detail {
std::string length_text(std::string_view name, size_t n_fields);
}  // namespace detail

// Reads a record in its object form or array form.
template <class R>
Result<R> read_record(const Json& v, std::string_view name, std::span<const Field<R>> fields) {
  R rec{};
  const size_t n = fields.size();
  if (v.is_object()) {
    std::vector<bool> filled(n, false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < n; ++i) {
        if (fields[i].key != it.key()) continue;
        if (filled[i]) return fail("duplicate field `" + std::string(fields[i].key) + "`");
        filled[i] = true;
        if (fields[i].presence == Optional && it.value().is_null()) break;
        if (auto r = fields[i].read(rec, it.value()); !r) return fail(std::move(r).error());
        break;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (!filled[i] && fields[i].presence == Required) return fail(missing_field(fields[i].key));
    }
    return rec;
  }
  if (v.is_array()) {
    const size_t k = v.size();
    for (size_t i = 0; i < n && i < k; ++i) {
      const Json& e = v[i];
      if (fields[i].presence == Optional && e.is_null()) continue;
      if (auto r = fields[i].read(rec, e); !r) return fail(std::move(r).error());
    }
    if (k < n) {
      return fail("invalid length " + std::to_string(k) + ", expected " + detail::length_text(name, n));
    }
    if (k > n) {
      return fail("invalid length " + std::to_string(k) + ", expected fewer elements in array");
    }
    return rec;
  }
  return fail(invalid_type(v, "struct " + std::string(name)));
}

template <class R, size_t N>
Result<R> read_record(const Json& v, std::string_view name, const Field<R> (&fields)[N]) {
  return read_record<R>(v, name, std::span<const Field<R>>(fields, N));
}

}  // namespace core::args
