/*
 * Splits the assembled text of a KF8 book into parts that are written out one by one. Planning
 * joins the text, works out where each part lies, and then builds the link table and the contents
 * hrefs from that plan. Loading a chapter cuts its bytes, rewrites the links and repairs the
 * markup, in that order. The bytes so written can then be searched to see which contents anchors
 * survived.
 */
#include "import/azw3_parts.hpp"

#include <algorithm>

#include "mobi/xhtml_repair.hpp"
#include "util/text_decode.hpp"

namespace pellix::import::azw3 {

namespace {

// Entry 0 of the flow table is the main text; the others are served as assets.
std::optional<std::pair<std::uint64_t, std::uint64_t>> first_flow(const FlowTable& flows) {
  if (flows.empty()) return std::nullopt;
  return flows.front();
}

}  // namespace

Result<std::unique_ptr<Azw3Parts>> Azw3Parts::plan(const Azw3Layout& layout, std::string_view title,
                                                   std::span<const std::uint64_t> contents) {
  std::unique_ptr<Azw3Parts> p(new Azw3Parts());
  // Joining the text is the one step of the plan that can fail it; a contents entry without a
  // target is only left blank.
  auto text = kindle::assemble_text(*layout.file, layout.kf8_start, *layout.header);
  if (!text) return std::unexpected(std::move(text.error()));
  p->text_ = std::move(*text);
  // The layout merely borrows its spans, so what later loads need is copied into the plan.
  p->flows_.assign(layout.flows.begin(), layout.flows.end());
  p->title_ = title;
  p->utf8_ = layout.header->text_encoding == pellix::mobi::headers::TextEncoding::Utf8;

  std::vector<pellix::mobi::SkeletonSpan> skeletons;
  skeletons.reserve(layout.skeletons.size());
  for (const auto& s : layout.skeletons) {
    skeletons.push_back({s.position, s.fragment_count, s.start, s.length});
    p->part_names_.insert(pellix::mobi::part_name(s.position));
  }
  p->fragments_.reserve(layout.fragments.size());
  p->fragment_positions_.reserve(layout.fragments.size());
  for (const auto& f : layout.fragments) {
    p->fragments_.push_back({f.insert_position, f.length});
    p->fragment_positions_.push_back(f.insert_position);
  }
  // The flow's size comes from the text and the flow table, so both must be set before this call.
  p->plan_ = pellix::mobi::plan_parts(p->flow().size(), skeletons, p->fragments_);
  // This name comes from no skeleton, and without it the repair's link check would not know the
  // part.
  if (p->plan_.whole_flow) p->part_names_.insert(p->plan_.whole_flow->name);

  // Images go in before fonts. The lookup by number takes the first match, so an image wins over a
  // font of the same number.
  p->embedded_ = kindle::list_images(*layout.file, layout.image_record_base, layout.first_image_index);
  auto fonts = kindle::list_fonts(*layout.file, layout.image_record_base, layout.first_image_index);
  p->embedded_.insert(p->embedded_.end(), fonts.begin(), fonts.end());

  // The link table calls back into the cut, which reads the text, the plan and the fragments: all
  // three must be complete by now.
  const Azw3Parts& self = *p;
  p->links_ = pellix::mobi::Kf8LinkTable::build(
      p->plan_, [&](std::size_t chapter) { return self.cut(chapter); }, p->link_targets(), contents);

  // An entry's fragment id is checked against the first part of its href's
  // name, as a reader of the written book would find it.
  std::unordered_map<std::string_view, std::size_t> first_named;
  // Emplace keeps the lowest chapter for a repeated name. The keys are views of names inside the
  // plan, which must stay unchanged while the map is in use.
  for (std::size_t c = 0; c < p->plan_.chapter_count(); ++c)
    if (const auto* part = p->plan_.chapter(c)) first_named.emplace(part->name, c);
  p->contents_.reserve(contents.size());
  for (std::uint64_t pos : contents) {
    auto href = p->links_.href_of(pos);
    auto named = href ? first_named.find(std::string_view(*href).substr(0, href->find('#'))) : first_named.end();
    // A blank slot keeps the indexes aligned with the caller's list. An href "a.xhtml#p7" is
    // looked up as "a.xhtml".
    if (named == first_named.end()) {
      p->contents_.emplace_back();
      continue;
    }
    p->contents_.push_back(ContentsTarget{std::move(*href), named->second});
  }
  return p;
}

std::span<const std::uint8_t> Azw3Parts::flow() const { return pellix::mobi::text_flow(text_, first_flow(flows_)); }

Bytes Azw3Parts::cut(std::size_t chapter) const {
  const auto* part = plan_.chapter(chapter);
  // An unknown chapter gives empty bytes, not an error, so the load tests the chapter first.
  return part ? pellix::mobi::cut_part(flow(), *part, fragments_) : Bytes();
}

pellix::mobi::Kf8LinkTargets Azw3Parts::link_targets() const {
  pellix::mobi::Kf8LinkTargets targets;
  targets.image = [this](std::uint64_t n) -> std::optional<std::string> {
    for (const auto& e : embedded_)
      if (e.number == n) return e.path;
    return std::nullopt;
  };
  targets.flow = [this](std::uint64_t n) -> std::optional<std::string> {
    // The same bounds as for serving a flow, so no link is made to a flow that cannot be loaded.
    if (n == 0 || n >= flows_.size()) return std::nullopt;
    return pellix::mobi::flow_asset_path(n);
  };
  targets.fragment_positions = fragment_positions_;
  return targets;
}

// The book's own markup carries attributes of its format and may not be
// well-formed: each part is written out again as XHTML an EPUB accepts.
void Azw3Parts::repair(Bytes& part) const {
  pellix::mobi::DocumentLinkCheck known_part = [&](std::string_view href) {
    return part_names_.count(std::string(href.substr(0, href.find('#')))) > 0;
  };
  // KF8 parts are mostly well-formed already: those skip the HTML parser.
  // The XML parser refuses text that is not UTF-8, so a UTF-8 book's part is
  // read in place and decoded only when it takes the HTML path.
  std::string_view stored(reinterpret_cast<const char*>(part.data()), part.size());
  // An empty optional means that the XML path passed the text on; a held error means that the
  // repair itself failed.
  std::optional<Result<std::string>> fixed;
  if (utf8_) fixed = pellix::mobi::repair_xml_to_xhtml(stored, title_, known_part);
  if (!fixed) {
    // Both parsers need UTF-8, so a Windows-1252 part is decoded before either one sees it.
    std::string markup = utf8_ ? util::decode_utf8_lossy(part) : util::decode_windows_1252(part);
    if (!utf8_) fixed = pellix::mobi::repair_xml_to_xhtml(markup, title_, known_part);
    if (!fixed) fixed = pellix::mobi::repair_to_xhtml(markup, title_, known_part);
  }
  // A part that cannot be repaired is kept as the book stores it.
  if (*fixed) part.assign((*fixed)->begin(), (*fixed)->end());
}

Result<Bytes> Azw3Parts::load(std::uint64_t chapter) const {
  if (!plan_.chapter(chapter)) return std::unexpected(Error::not_found("Chapter " + std::to_string(chapter) + " not found"));
  Bytes part = links_.rewrite(chapter, cut(chapter), link_targets());
  repair(part);
  return part;
}

std::vector<std::pair<std::size_t, std::string>> Azw3Parts::landed_contents(std::uint64_t chapter,
                                                                            const Bytes& written) const {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t i = 0; i < contents_.size(); ++i) {
    if (!contents_[i] || contents_[i]->chapter != chapter) continue;
    const std::string& href = contents_[i]->href;
    const auto hash = href.find('#');
    if (hash != std::string::npos) {
      // The leading space keeps an attribute such as data-id="p7" from passing for id="p7". When
      // the id is missing, "a.xhtml#p7" is reported as "a.xhtml".
      const std::string attr = " id=\"" + href.substr(hash + 1) + "\"";
      if (std::search(written.begin(), written.end(), attr.begin(), attr.end()) == written.end()) {
        out.emplace_back(i, href.substr(0, hash));
        continue;
      }
    }
    out.emplace_back(i, href);
  }
  return out;
}

std::optional<Bytes> Azw3Parts::flow_asset(std::size_t n) const {
  if (n == 0 || n >= flows_.size()) return std::nullopt;
  auto [s, e] = flows_[n];
  // With 1000 bytes of text, a flow from 900 to 1200 gives 100 bytes, and one that starts at 1000
  // gives an empty asset.
  e = std::min<std::uint64_t>(e, text_.size());
  if (s >= e) return Bytes();
  return pellix::mobi::rewrite_flow_links(std::span(text_).subspan(s, e - s), link_targets());
}

}  // namespace pellix::import::azw3
