#pragma once
// Escaping of book text for the XML the writer builds. Both escapers also
// make the text well-formed XML 1.0: malformed UTF-8 becomes U+FFFD and code
// points XML forbids (most C0 controls, U+FFFE, U+FFFF) are dropped.
#include <string>
#include <string_view>

namespace pellix::export_ {

namespace epub {
// Package document and NCX: & < > " and ' (as "&apos;").
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);
// Appends `before`, the escaped `value` and `after`: one element or attribute
// of a package document or NCX.
void append_xml_line(std::string& out, std::string_view before, std::string_view value, std::string_view after);
}  // namespace epub

namespace html_synth {
// Chapter XHTML: & < > " and ' (as "&#39;").
std::string escape_text(std::string_view text);
void append_escaped(std::string& out, std::string_view text);
}  // namespace html_synth

// Both escapers in one routine; `apos` is the apostrophe's replacement.
void append_xml_text(std::string& out, std::string_view text, std::string_view apos);

// Appends a URL path (an archive path with an optional "#fragment") with the
// characters a URL may not hold percent-encoded; "%" stays when it starts a
// valid escape. Not XML-escaped.
void append_url(std::string& out, std::string_view url);
// The same for a bare path: "#" and "?" are part of the name and encoded.
void append_url_path(std::string& out, std::string_view path);

}  // namespace pellix::export_
