#include "mcp/context.hpp"

#include "mcp/strict_json.hpp"

namespace mcp {

namespace {

using strict::Document;
using strict::Json;
using strict::RecordReader;
using Fault = std::optional<std::string>;

#define MCP_CHECK(expr)            \
  do {                             \
    if (auto _f = (expr)) return _f; \
  } while (0)

Fault read_signature(const Document& doc, const Json& v, const std::string& path, ClientSignatureConfig& out) {
  RecordReader r(doc, v, path, "struct ClientSignatureConfig");
  MCP_CHECK(r.expect_object(v));
  MCP_CHECK(r.opt_string("clientId", out.client_id));
  MCP_CHECK(r.opt_string("clientSecret", out.client_secret));
  MCP_CHECK(r.opt_string("clientOrigin", out.client_origin));
  MCP_CHECK(r.opt_string("signatureUrl", out.signature_url));
  MCP_CHECK(r.opt_string("fingerprint", out.fingerprint));
  return std::nullopt;
}

Fault read_endpoint(const Document& doc, const Json& v, const std::string& path, VectorEndpointSettings& out) {
  RecordReader r(doc, v, path, "struct VectorEndpointSettings");
  MCP_CHECK(r.expect_object(v));
  MCP_CHECK(r.opt_string("baseUrl", out.base_url));
  MCP_CHECK(r.opt_string("apiKey", out.api_key));
  MCP_CHECK(r.opt_string("model", out.model));
  MCP_CHECK(r.opt_bool("requireClientSignature", out.require_client_signature));
  MCP_CHECK(r.dup("clientSignature"));
  if (const Json* s = r.member("clientSignature")) {
    ClientSignatureConfig sig;
    MCP_CHECK(read_signature(doc, *s, r.child_path("clientSignature"), sig));
    out.client_signature = std::move(sig);
  }
  return std::nullopt;
}

// The top level: `scope` required (null refused), `vectorEndpoint` optional.
template <class Payload, class ReadScope>
core::Result<Payload> parse_payload(std::string_view text, const char* record, ReadScope read_scope) {
  Document doc;
  if (auto f = strict::parse(text, doc)) return core::fail(*f);
  RecordReader top(doc, doc.value, "", record);
  if (auto f = top.expect_object(doc.value)) return core::fail(*f);
  Payload out;
  if (auto f = top.dup("scope")) return core::fail(*f);
  const Json* scope = top.member("scope");
  if (!scope) {
    if (doc.value.contains("scope")) return core::fail(strict::at("invalid type: null, expected a map", top.key_pos("scope")));
    return core::fail(strict::at("missing field `scope`", top.end_pos()));
  }
  if (auto f = read_scope(doc, *scope, out.scope)) return core::fail(*f);
  if (auto f = top.dup("vectorEndpoint")) return core::fail(*f);
  if (const Json* ep = top.member("vectorEndpoint")) {
    VectorEndpointSettings s;
    if (auto f = read_endpoint(doc, *ep, "vectorEndpoint", s)) return core::fail(*f);
    out.vector_endpoint = std::move(s);
  }
  return out;
}

}  // namespace

core::Result<ThoughtContextPayload> parse_thought_context(std::string_view text) {
  return parse_payload<ThoughtContextPayload>(
      text, "struct ThoughtContextPayload", [](const Document& doc, const Json& v, ThoughtScope& out) -> Fault {
        RecordReader r(doc, v, "scope", "struct ThoughtScope");
        MCP_CHECK(r.expect_object(v));
        MCP_CHECK(r.opt_string_array("bookIds", out.book_ids));
        MCP_CHECK(r.opt_string_array("tagIds", out.tag_ids));
        MCP_CHECK(r.opt_string("since", out.since));
        MCP_CHECK(r.opt_string("until", out.until));
        return std::nullopt;
      });
}

core::Result<ReaderContextPayload> parse_reader_context(std::string_view text) {
  return parse_payload<ReaderContextPayload>(
      text, "struct ReaderContextPayload", [](const Document& doc, const Json& v, ReaderScope& out) -> Fault {
        RecordReader r(doc, v, "scope", "struct ReaderScope");
        MCP_CHECK(r.expect_object(v));
        MCP_CHECK(r.req_string("bookId", out.book_id));
        MCP_CHECK(r.opt_string("chapterKey", out.chapter_key));
        MCP_CHECK(r.opt_string("chapterTitle", out.chapter_title));
        MCP_CHECK(r.opt_string("selectionCfi", out.selection_cfi));
        MCP_CHECK(r.opt_string("selectionText", out.selection_text));
        MCP_CHECK(r.opt_bool("fullBook", out.full_book));
        return std::nullopt;
      });
}

}  // namespace mcp
