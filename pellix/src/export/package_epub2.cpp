/*
 * Builds the package document of an EPUB 2 book. Roles and sort keys become opf attributes on the
 * element they describe, so creators and contributors need no ids or refining meta lines.
 * Language, identifier, manifest and spine come from the helpers shared with EPUB 3. The title's
 * sort key and the collection are not written.
 */
#include "export/package_epub2.hpp"

#include "export/escape.hpp"
#include "export/landmarks.hpp"

namespace pellix::export_::epub {

std::string write_opf_epub2(const Metadata& m, std::span<const ManifestItem> items,
                            std::span<const std::string> spine_ids, std::span<const Landmark> landmarks) {
  std::string out;
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"BookId\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n";
  append_xml_line(out, "    <dc:title>", m.title, "</dc:title>\n");
  for (std::size_t i = 0; i < m.authors.size(); ++i) {
    // The tag stays open so that the first author can take the sort key before the closing
    // bracket.
    out += "    <dc:creator opf:role=\"aut\"";
    if (i == 0 && m.author_sort) append_xml_line(out, " opf:file-as=\"", *m.author_sort, "\"");
    append_xml_line(out, ">", m.authors[i], "</dc:creator>\n");
  }
  write_language_and_identifier(out, m);
  for (const auto& c : m.contributors) {
    out += "    <dc:contributor";
    if (c.role) append_xml_line(out, " opf:role=\"", *c.role, "\"");
    if (c.file_as) append_xml_line(out, " opf:file-as=\"", *c.file_as, "\"");
    append_xml_line(out, ">", c.name, "</dc:contributor>\n");
  }
  if (m.publisher) append_xml_line(out, "    <dc:publisher>", *m.publisher, "</dc:publisher>\n");
  if (m.description) append_xml_line(out, "    <dc:description>", *m.description, "</dc:description>\n");
  for (const auto& s : m.subjects) append_xml_line(out, "    <dc:subject>", s, "</dc:subject>\n");
  if (m.date) append_xml_line(out, "    <dc:date>", *m.date, "</dc:date>\n");
  // Unlike in the EPUB 3 package, a missing modification time is simply left out.
  if (m.modified_date)
    append_xml_line(out, "    <dc:date opf:event=\"modification\">", *m.modified_date, "</dc:date>\n");
  if (m.rights) append_xml_line(out, "    <dc:rights>", *m.rights, "</dc:rights>\n");
  for (const auto& item : items) {
    // EPUB 2 items have no properties, so the cover is named by a meta that holds the image's
    // manifest id.
    if (item.properties && *item.properties == "cover-image")
      append_xml_line(out, "    <meta name=\"cover\" content=\"", item.id, "\"/>\n");
  }
  out += "  </metadata>\n";
  write_manifest_and_spine(out, items, spine_ids, false);
  // OPF 2 places the guide after the spine, so this call has to follow the one above.
  write_guide(out, landmarks);
  out += "</package>\n";
  return out;
}

}  // namespace pellix::export_::epub
