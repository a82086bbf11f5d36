#pragma once
// Writes one document-model chapter back as an XHTML document.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/escape.hpp"
#include "ir/chapter.hpp"

namespace pellix::export_::html_synth {

using ClassNames = std::unordered_map<ir::StyleId, std::string>;

// Where the chapter's references point once it is written as
// "chapter_N.xhtml" at the package root: relative hrefs and srcs are resolved
// against the folder of its source path; links to a source chapter become its
// chapter file (fragment kept); fragment-only and absolute references stay.
struct Links {
  std::string_view folder;
  const std::unordered_map<std::string, std::string>* chapter_files = nullptr;  // source path -> file name
};

struct Document {
  std::string xhtml;
  // Every src written, once each, in order of first reference (resolved
  // archive paths when links are given, else as stored).
  std::vector<std::string> sources;
};

Document write_document(const ir::Chapter& chapter, const ClassNames& class_names, std::string_view title,
                        std::optional<std::string_view> stylesheet_href, const Links* links = nullptr);

// A reference rewritten for the chapter's new place; empty `resolved` when it
// is not a path inside the book.
struct Rewritten {
  std::string text;      // what the attribute holds (not yet XML-escaped)
  std::string resolved;  // the archive path it names, without fragment
};
Rewritten rewrite_reference(std::string_view ref, const Links& links);

}  // namespace pellix::export_::html_synth
