/*
 * Turns the PDF metadata record into JSON and back, and decodes raw PDF string bytes to UTF-8.
 * Reading takes two passes over the same text: a scan that refuses repeated member names, then a
 * DOM parse whose values are matched to eight fixed positions and type-checked. The first failure
 * ends the reading, so a partly filled record is not returned. The byte decoder shares no state
 * with the JSON code.
 */
#include "library/pdf_metadata.hpp"

#include <set>
#include <vector>

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace library::pdf {

namespace {

using Json = core::json::Json;

// Rejects objects that repeat a member name; the DOM parser would keep one
// of them silently.
class DuplicateCheck : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Each open object has its own set of names on the stack, so a name may recur at another depth:
  // {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  // insert answers false for a name already in the innermost set, and a false return makes
  // sax_parse stop and fail.
  bool key(string_t& k) override { return keys_.back().insert(k).second; }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  // Arrays push a set that stays empty, so that every end event pops what its own start event
  // pushed.
  bool start_array(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

// Null leaves `out` untouched, so a null member and a missing one both end up as an absent field.
core::Status opt_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return core::fail("expected a string");
  out = v.get<std::string>();
  return {};
}

template <class T>
core::Status opt_uint(const Json& v, std::optional<T>& out) {
  if (v.is_null()) return {};
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // Checked before the cast, which would wrap: for a uint32_t field 4294967296 would otherwise
    // be stored as 0.
    if (u > std::numeric_limits<T>::max()) return core::fail("integer out of range");
    out = static_cast<T>(u);
    return {};
  }
  if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    out = static_cast<T>(v.get<int64_t>());
    return {};
  }
  return core::fail("expected an unsigned integer");
}

// Accepts an object, or an array of exactly source, width and height in that order. Only source is
// required; unknown object members are ignored, and a missing or null size stays absent.
core::Result<PdfCoverInfo> cover_from(const Json& v) {
  PdfCoverInfo c;
  const Json* source = nullptr;
  const Json* width = nullptr;
  const Json* height = nullptr;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "source") source = &it.value();
      if (it.key() == "width") width = &it.value();
      if (it.key() == "height") height = &it.value();
    }
  } else if (v.is_array() && v.size() == 3) {
    source = &v[0], width = &v[1], height = &v[2];
  } else {
    return core::fail("invalid cover");
  }
  if (source == nullptr || !source->is_string()) return core::fail("missing field `source`");
  c.source = source->get<std::string>();
  if (width != nullptr) {
    if (auto r = opt_uint(*width, c.width); !r) return core::fail(r.error());
  }
  if (height != nullptr) {
    if (auto r = opt_uint(*height, c.height); !r) return core::fail(r.error());
  }
  return c;
}

}  // namespace

std::string PdfMetadata::to_json() const {
  core::json::Writer w;
  w.begin_object();
  w.key("title").opt_str(title);
  w.key("author").opt_str(author);
  w.key("subject").opt_str(subject);
  w.key("keywords").opt_str(keywords);
  w.key("creator").opt_str(creator);
  w.key("producer").opt_str(producer);
  // An absent number is written as an explicit null, which opt_uint reads back as absent.
  w.key("page_count");
  if (page_count) w.u64(*page_count); else w.null();
  w.key("cover");
  if (cover) {
    w.begin_object().key("source").str(cover->source).key("width");
    if (cover->width) w.i64(*cover->width); else w.null();
    w.key("height");
    if (cover->height) w.i64(*cover->height); else w.null();
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

core::Result<PdfMetadata> PdfMetadata::from_json(std::string_view text) {
  // This pass must come first and on the raw text, since repeated names can no longer be seen in
  // the parsed DOM.
  DuplicateCheck check;
  if (!Json::sax_parse(text, &check)) return core::fail("invalid or repeated member");
  auto parsed = core::json::parse(text);
  if (!parsed) return core::fail(parsed.error());
  const Json& v = *parsed;
  PdfMetadata m;
  // The order here is also the order of the array form, and the indices below depend on it: 0 to 5
  // are the texts, 6 is page_count, 7 is cover.
  static const char* kKeys[] = {"title", "author", "subject", "keywords", "creator", "producer", "page_count", "cover"};
  // These point into `parsed`, which has to outlive them; an entry left null means the member was
  // missing.
  const Json* members[8] = {};
  if (v.is_object()) {
    for (int i = 0; i < 8; ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) members[i] = &*it;
    }
  } else if (v.is_array() && v.size() == 8) {
    for (int i = 0; i < 8; ++i) members[i] = &v[static_cast<size_t>(i)];
  } else {
    return core::fail("invalid PdfMetadata");
  }
  std::optional<std::string>* texts[] = {&m.title, &m.author, &m.subject, &m.keywords, &m.creator, &m.producer};
  for (int i = 0; i < 6; ++i) {
    if (members[i] != nullptr) {
      if (auto r = opt_text(*members[i], *texts[i]); !r) return core::fail(r.error());
    }
  }
  if (members[6] != nullptr) {
    if (auto r = opt_uint(*members[6], m.page_count); !r) return core::fail(r.error());
  }
  // Null is filtered out here because cover_from would reject it as an invalid cover.
  if (members[7] != nullptr && !members[7]->is_null()) {
    auto c = cover_from(*members[7]);
    if (!c) return core::fail(c.error());
    m.cover = std::move(*c);
  }
  return m;
}

std::optional<std::string> decode_text_string(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string out;
  if (bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    // Starts after the two mark bytes and takes whole pairs, so an odd last byte is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      char32_t u = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 3 >= bytes.size()) return std::nullopt;
        char32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
        if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra step of 2 skips the low half; a half without its partner
        // makes the whole string undecodable.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::nullopt;
      }
      core::text::append_utf8(out, u);
    }
    return std::string(core::text::trim_white_space(out));  // present even when empty
  }
  // Indexed by byte minus 0x80, so the 31 entries must cover 0x80 to 0x9E exactly; 0x9E reaches
  // index 30, the last.
  static constexpr char16_t kHigh[31] = {
      0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
      0x2030, 0x201E, 0x0022, 0x0022, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
      0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b <= 0x9E) {
      core::text::append_utf8(out, kHigh[b - 0x80]);
    } else if (b == 0x9F) {
      continue;
    } else {
      // From 0xA0 up the byte value is itself the code point, so 0xE9 becomes U+00E9, two bytes in
      // UTF-8.
      core::text::append_utf8(out, b);
    }
  }
  std::string_view t = core::text::trim_white_space(out);
  // Unlike the UTF-16 branch, text that is blank after trimming counts as absent here.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace library::pdf
