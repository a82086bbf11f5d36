// Every Ion entity the KFX test builder writes, read back by an independent
// Ion implementation (tests/pellix/kfx/ion_oracle.mjs with ion-js) and
// compared with what the builder meant: a builder and a reader written from
// the same misreading of the encoding would agree with each other, not with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kfx/symbols.hpp"
#include "kfx_builder.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pellix_test::kfx;

void json_string(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string name_of(std::uint64_t id, const std::vector<std::string>& local) {
  auto t = pellix::kfx::symbols::text_of_id(id, local);
  return t ? std::string(*t) : "$" + std::to_string(id);
}

// The meant value in the oracle's JSON form (symbols by their names).
void to_json(std::string& out, const IonValue& v, const std::vector<std::string>& local) {
  switch (v.kind) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.boolean ? "true" : "false"; return;
    case Kind::Int: out += "{\"int\":\"" + std::to_string(v.integer) + "\"}"; return;
    case Kind::Float: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v.number);
      // JSON.stringify writes the shortest form; compare through it below.
      out += "{\"float\":" + std::string(buf) + "}";
      return;
    }
    case Kind::Symbol:
      out += "{\"sym\":";
      json_string(out, name_of(v.symbol, local));
      out += "}";
      return;
    case Kind::String: json_string(out, v.bytes); return;
    case Kind::Blob: {
      static const char* hex = "0123456789abcdef";
      out += "{\"blob\":\"";
      for (unsigned char c : v.bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      out += "\"}";
      return;
    }
    case Kind::List:
      out += "[";
      for (std::size_t i = 0; i < v.children.size(); ++i) {
        if (i) out += ",";
        to_json(out, v.children[i], local);
      }
      out += "]";
      return;
    case Kind::Struct:
      out += "{\"struct\":[";
      for (std::size_t i = 0; i < v.children.size(); ++i) {
        if (i) out += ",";
        out += "[";
        json_string(out, name_of(v.ids[i], local));
        out += ",";
        to_json(out, v.children[i], local);
        out += "]";
      }
      out += "]}";
      return;
    case Kind::Annotated: {
      out += "{\"ann\":[";
      for (std::size_t i = 0; i < v.ids.size(); ++i) {
        if (i) out += ",";
        json_string(out, name_of(v.ids[i], local));
      }
      out += "],\"value\":";
      to_json(out, v.children.at(0), local);
      out += "}";
      return;
    }
  }
}

void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(KfxIonOracle, AnIndependentReaderReadsWhatTheBuilderMeant) {
  const std::string ui = std::string(ZINTH_SOURCE_DIR) + "/ui";
  if (!std::filesystem::exists(ui + "/node_modules/ion-js") || std::system("command -v node >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node or ui/node_modules/ion-js is missing (cd ui && npm ci)";
  testing_support::TempDir dir;
  std::size_t count = 0;
  auto add_case = [&](const IonValue& meant, const std::vector<std::string>& local) {
    const std::string base = (dir.path() / ("e" + std::to_string(1000 + count++))).string();
    Bytes bytes = ion_stream(meant);
    write(base + ".ion", std::string(bytes.begin(), bytes.end()));
    std::string json;
    to_json(json, meant, local);
    write(base + ".json", json);
  };
  // Every entity of the sample book, and of a book holding its text in many
  // content entities with the Ion edge values the writer must get right.
  auto spec = sample_book_spec();
  spec.styles.push_back({"edges", {{16, structure({{307, floating(-0.0)}, {306, symbol(505)}})},
                                   {19, integer(std::numeric_limits<std::int64_t>::max())},
                                   {21, integer(std::numeric_limits<std::int64_t>::min())},
                                   {32, structure({{307, floating(1e-300)}, {306, symbol(319)}})}}});
  spec.metadata.push_back({"description", std::string(300, 'x') + "\xF0\x9F\x93\x96"});
  BookBuilder builder(spec);
  auto c = builder.container();
  for (const auto& e : c.entities)
    if (e.value) add_case(*e.value, c.local_symbols);
  // Annotations, blobs, booleans, nulls and long containers beside the book's.
  add_case(annotated({3, 852}, list({blob(std::string(20, '\x7F')), boolean(true), null_value(), integer(-1),
                                     symbol(0 + 10), string(std::string(5000, 'y'))})),
           c.local_symbols);
  const Bytes symbols = doc_symbols_blob(c.local_symbols);
  write(dir.path() / "symbols.ion", std::string(symbols.begin(), symbols.end()));
  add_case(pellix_test::kfx::IonValue(), c.local_symbols);
  std::string command = "node '" + std::string(ZINTH_SOURCE_DIR) + "/tests/pellix/kfx/ion_oracle.mjs' '" + ui + "' '" +
                        dir.path().string() + "' 2>&1";
  std::string report;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) report.append(buf, n);
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find(std::to_string(count) + " passed, 0 failed"), std::string::npos) << report;
}

}  // namespace
