/*
 * Builds Ion values as trees and turns them into bytes. The small functions at the top make the
 * nodes, and encode walks a finished tree, using typed, var_uint and uint_bytes for headers,
 * lengths and magnitudes. A container's header states the length of its body, so each body is
 * collected apart and joins its parent's only when complete. ion_value gives the bare value, while
 * ion_stream puts the version marker first, which the stream reader requires. nested_lists skips
 * the tree and writes its bytes directly.
 */
#pragma once
// A writer of Ion binary values for the tests: the value model is the
// reader's own tree, so a test states what it means and the bytes follow.
// Every value is written in its shortest standard form, so an independent
// Ion implementation reads the same bytes back.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kfx/ion.hpp"

namespace pellix_test::kfx {

using Bytes = std::vector<std::uint8_t>;
using pellix::kfx::ion::IonValue;
using Kind = IonValue::Kind;

inline IonValue null_value() { return {}; }
inline IonValue boolean(bool b) {
  IonValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
inline IonValue integer(std::int64_t i) {
  IonValue v;
  v.kind = Kind::Int;
  v.integer = i;
  return v;
}
inline IonValue floating(double d) {
  IonValue v;
  v.kind = Kind::Float;
  v.number = d;
  return v;
}
inline IonValue symbol(std::uint64_t id) {
  IonValue v;
  v.kind = Kind::Symbol;
  v.symbol = id;
  return v;
}
inline IonValue string(std::string s) {
  IonValue v;
  v.kind = Kind::String;
  v.bytes = std::move(s);
  return v;
}
inline IonValue blob(std::string s) {
  IonValue v;
  v.kind = Kind::Blob;
  v.bytes = std::move(s);
  return v;
}
inline IonValue list(std::vector<IonValue> items) {
  IonValue v;
  v.kind = Kind::List;
  v.children = std::move(items);
  return v;
}
using Field = std::pair<std::uint64_t, IonValue>;
// ids[i] is the field id of children[i], so the two vectors must stay equally long. Order and
// repeated ids are kept, which lets a test write the same field twice.
inline IonValue structure(std::vector<Field> fields) {
  IonValue v;
  v.kind = Kind::Struct;
  for (auto& [id, value] : fields) {
    v.ids.push_back(id);
    v.children.push_back(std::move(value));
  }
  return v;
}
// For this kind ids holds the annotations, and children holds exactly one value, the annotated
// one.
inline IonValue annotated(std::vector<std::uint64_t> annotations, IonValue inner) {
  IonValue v;
  v.kind = Kind::Annotated;
  v.ids = std::move(annotations);
  v.children.push_back(std::move(inner));
  return v;
}

// Writes seven bits per byte, highest group first, with the high bit set on the last byte only.
// 300 splits into 0x2C and 0x02 and is written as 0x02 0xAC. The loop runs at least once, so 0
// becomes the single byte 0x80, and ten groups are enough for 64 bits.
inline void var_uint(Bytes& out, std::uint64_t n) {
  std::uint8_t groups[10];
  int k = 0;
  do {
    groups[k++] = static_cast<std::uint8_t>(n & 0x7F);
    n >>= 7;
  } while (n);
  while (k-- > 0) out.push_back(static_cast<std::uint8_t>(groups[k] | (k == 0 ? 0x80 : 0)));
}

// Big-endian without leading zeros: 300 gives 0x01 0x2C. Zero gives no bytes at all, so the
// integer 0 is written as the lone descriptor 0x20.
inline Bytes uint_bytes(std::uint64_t n) {
  Bytes b;
  while (n) {
    b.insert(b.begin(), static_cast<std::uint8_t>(n & 0xFF));
    n >>= 8;
  }
  return b;
}

// A type descriptor with its length, then the body.
inline void typed(Bytes& out, unsigned type, const Bytes& body) {
  // A length up to 13 fits in the descriptor; 14 there means that the length follows, and 15 would
  // mean null. A struct of length 1 takes the long form because Ion gives the byte 0xD1 a meaning
  // of its own.
  if (body.size() < 14 && !(type == 13 && body.size() == 1)) {
    out.push_back(static_cast<std::uint8_t>((type << 4) | body.size()));
  } else {
    out.push_back(static_cast<std::uint8_t>((type << 4) | 14));
    var_uint(out, body.size());
  }
  out.insert(out.end(), body.begin(), body.end());
}

// Written with an explicit stack of pending containers, so deep test values
// cost no native stack.
inline void encode(Bytes& out, const IonValue& root) {
  // One open container: next is the child to write next, and body holds the bytes so far without
  // the header. The pointer refers into the caller's tree.
  struct Frame {
    const IonValue* v;
    std::size_t next = 0;
    Bytes body;
  };
  auto scalar = [](Bytes& o, const IonValue& v) {
    switch (v.kind) {
      case Kind::Null: o.push_back(0x0F); break;
      case Kind::Bool: o.push_back(v.boolean ? 0x11 : 0x10); break;
      case Kind::Int: {
        // Negated as an unsigned number, because the smallest 64-bit value has no positive
        // counterpart; this way it gives 2^63 without overflow.
        const std::uint64_t m = v.integer < 0 ? 0 - static_cast<std::uint64_t>(v.integer) : static_cast<std::uint64_t>(v.integer);
        typed(o, v.integer < 0 ? 3 : 2, uint_bytes(m));
        break;
      }
      case Kind::Float: {
        std::uint64_t bits;
        std::memcpy(&bits, &v.number, 8);
        Bytes b(8);
        // Highest byte first, and always in the eight-byte form.
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        typed(o, 4, b);
        break;
      }
      case Kind::Symbol: typed(o, 7, uint_bytes(v.symbol)); break;
      case Kind::String: typed(o, 8, Bytes(v.bytes.begin(), v.bytes.end())); break;
      case Kind::Blob: typed(o, 10, Bytes(v.bytes.begin(), v.bytes.end())); break;
      default: break;
    }
  };
  auto is_container = [](const IonValue& v) {
    return v.kind == Kind::List || v.kind == Kind::Struct || v.kind == Kind::Annotated;
  };
  if (!is_container(root)) {
    scalar(out, root);
    return;
  }
  std::vector<Frame> stack;
  stack.push_back({&root, 0, {}});
  // An annotation wrapper begins with the byte length of its ids and then the ids, so these must
  // be in the body before the loop adds the value. Nested wrappers get the same start further
  // down.
  if (root.kind == Kind::Annotated) {
    Bytes ann;
    for (auto a : root.ids) var_uint(ann, a);
    var_uint(stack.back().body, ann.size());
    stack.back().body.insert(stack.back().body.end(), ann.begin(), ann.end());
  }
  while (true) {
    // This reference is good for one pass only: pushing or popping a frame invalidates it, so each
    // of those paths fetches it anew or returns.
    Frame& f = stack.back();
    if (f.next < f.v->children.size()) {
      const std::size_t i = f.next++;
      if (f.v->kind == Kind::Struct) var_uint(f.body, f.v->ids[i]);
      const IonValue& child = f.v->children[i];
      if (!is_container(child)) {
        scalar(f.body, child);
        continue;
      }
      Frame next{&child, 0, {}};
      if (child.kind == Kind::Annotated) {
        Bytes ann;
        for (auto a : child.ids) var_uint(ann, a);
        var_uint(next.body, ann.size());
        next.body.insert(next.body.end(), ann.begin(), ann.end());
      }
      stack.push_back(std::move(next));
      continue;
    }
    const unsigned type = f.v->kind == Kind::List ? 11 : f.v->kind == Kind::Struct ? 13 : 14;
    Bytes done;
    // The header can be written only now that the body's length is final, and it must happen
    // before the pop destroys the body.
    typed(done, type, f.body);
    stack.pop_back();
    if (stack.empty()) {
      out.insert(out.end(), done.begin(), done.end());
      return;
    }
    stack.back().body.insert(stack.back().body.end(), done.begin(), done.end());
  }
}

inline Bytes ion_value(const IonValue& v) {
  Bytes out;
  encode(out, v);
  return out;
}

// The version marker, then the value.
inline Bytes ion_stream(const IonValue& v) {
  Bytes out{0xE0, 0x01, 0x00, 0xEA};
  encode(out, v);
  return out;
}

}  // namespace pellix_test::kfx

namespace pellix_test::kfx {

// `depth` lists each holding the next, the innermost empty: written in one
// pass from the inside out.
inline Bytes nested_lists(std::size_t depth) {
  // The innermost list is empty, so the output is nothing but headers. Each one's length is the
  // total size of the headers inside it: 0xB0, 0xB1 and so on up to 0xBD, and then 0xBE 0x8E for a
  // size of 14.
  std::vector<Bytes> headers;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < depth; ++i) {
    Bytes h;
    if (size < 14) {
      h.push_back(static_cast<std::uint8_t>(0xB0 | size));
    } else {
      h.push_back(0xBE);
      var_uint(h, size);
    }
    size += h.size();
    headers.push_back(std::move(h));
  }
  Bytes out;
  out.reserve(size);
  // Collected from the inside out, so they are written in reverse to put the outermost first.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
  return out;
}

}  // namespace pellix_test::kfx
