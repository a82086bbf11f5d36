#include "import/azw3_importer.hpp"

#include <cstdio>
#include <cstring>

#include "import/kindle_chapter.hpp"
#include "import/openers.hpp"
#include "mobi/kf8_fonts.hpp"
#include "mobi/kf8_links.hpp"
#include "mobi/toc.hpp"
#include "util/big_endian.hpp"

namespace pellix::import::azw3 {

namespace {

using pellix::mobi::headers::kNoIndex;

Result<std::vector<pellix::mobi::index::IndexEntry>> read_index(const kindle::BookFile& file, std::uint64_t kf8_start,
                                                         std::uint32_t header_record, const char* encoding,
                                                         pellix::mobi::index::CncxMap* cncx) {
  pellix::mobi::index::RecordReader reader = [&](std::uint64_t i) { return file.record(kf8_start, i); };
  auto index = pellix::mobi::index::parse_index(reader, header_record, encoding);
  if (!index) return std::unexpected(std::move(index.error()));
  if (cncx) *cncx = std::move(index->cncx);
  return std::move(index->entries);
}

}  // namespace

FlowTable parse_fdst(std::span<const std::uint8_t> r) {
  FlowTable out;
  if (r.size() < 12 || std::memcmp(r.data(), "FDST", 4) != 0) return out;
  std::uint64_t table = util::be32(r, 4);
  std::uint64_t count = util::be32(r, 8);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t at = table + 8 * i;
    if (at + 8 > r.size()) break;
    out.emplace_back(util::be32(r, at), util::be32(r, at + 4));
  }
  return out;
}

Result<std::unique_ptr<Azw3Importer>> parse(io::ByteSource source) {
  auto r0 = kindle::open_record0(std::move(source));
  if (!r0) return std::unexpected(std::move(r0.error()));
  std::unique_ptr<Azw3Importer> imp(new Azw3Importer(std::move(r0->file)));
  const kindle::BookFile& file = imp->file_;
  pellix::mobi::headers::RecordReader absolute = [&](std::uint64_t i) { return file.record(0, i); };
  auto start = pellix::mobi::headers::find_kf8_start(r0->header.version, r0->exth, file.pdb.num_records, absolute);
  if (!start) return std::unexpected(std::move(start.error()));
  if (start->kind == pellix::mobi::headers::Kf8Start::Kind::None)
    return std::unexpected(Error::invalid_data("Not a KF8/AZW3 file - use MobiImporter for MOBI6 files"));
  imp->kf8_start_ = start->kind == pellix::mobi::headers::Kf8Start::Kind::WholeFile ? 0 : start->record;
  if (imp->kf8_start_ == 0) {
    imp->kf8_ = r0->header;
  } else {
    auto rec = file.record(0, imp->kf8_start_);
    if (!rec) return std::unexpected(std::move(rec.error()));
    auto h = pellix::mobi::headers::parse_mobi_header(*rec);
    if (!h) return std::unexpected(std::move(h.error()));
    // The KF8 part has its own encryption field; a protected part is refused too.
    if (h->encryption != 0) return std::unexpected(Error::invalid_data("Encrypted files are not supported"));
    imp->kf8_ = std::move(*h);
  }
  const auto& kf8 = imp->kf8_;
  imp->image_record_base_ = imp->kf8_start_;
  imp->first_image_index_ = kf8.first_image_index;
  if (imp->kf8_start_ > 0 && r0->header.first_image_index != kNoIndex) {
    imp->image_record_base_ = 0;
    imp->first_image_index_ = r0->header.first_image_index;
  }
  imp->metadata_ = kindle::build_metadata(file.pdb, kf8, r0->exth);
  const char* encoding = kindle::index_encoding(kf8);

  if (kf8.fdst_index != kNoIndex) {
    auto fdst = file.record(imp->kf8_start_, kf8.fdst_index);
    if (!fdst) return std::unexpected(std::move(fdst.error()));
    imp->flows_ = parse_fdst(*fdst);
  }
  pellix::mobi::index::CncxMap cncx;
  if (kf8.skeleton_index != kNoIndex) {
    auto e = read_index(file, imp->kf8_start_, kf8.skeleton_index, encoding, nullptr);
    if (!e) return std::unexpected(std::move(e.error()));
    imp->skeletons_ = pellix::mobi::index::read_skeletons(*e);
  }
  if (kf8.fragment_index != kNoIndex) {
    auto e = read_index(file, imp->kf8_start_, kf8.fragment_index, encoding, &cncx);
    if (!e) return std::unexpected(std::move(e.error()));
    imp->fragments_ = pellix::mobi::index::read_fragments(*e, cncx);
  }
  std::vector<pellix::mobi::index::NcxIndexEntry> ncx;
  if (kf8.ncx_index != kNoIndex) {
    auto e = read_index(file, imp->kf8_start_, kf8.ncx_index, encoding, &cncx);
    if (!e) return std::unexpected(std::move(e.error()));
    ncx = pellix::mobi::index::read_ncx_entries(*e, cncx);
  }
  for (std::size_t i = 0; i < imp->skeletons_.size(); ++i) {
    const auto& s = imp->skeletons_[i];
    imp->part_names_.push_back(pellix::mobi::part_name(s.position));
    imp->spine_.push_back({s.length, static_cast<ChapterId>(i)});
  }
  if (!ncx.empty()) {
    auto tree =
        pellix::mobi::parser::build_ncx_tree(ncx, pellix::mobi::parser::Azw3Targets{imp->fragments_, imp->skeletons_});
    imp->toc_ = kindle::toc_from_ncx(tree, [&](const pellix::mobi::NcxEntry& from, TocEntry& to) {
      if (from.position) imp->toc_positions_.emplace_back(&to, *from.position);
    });
  }
  if (r0->exth && r0->exth->cover_offset) {
    const std::uint64_t v = *r0->exth->cover_offset;
    char buf[48];
    std::snprintf(buf, sizeof buf, "images/image_%04llu.jpg", static_cast<unsigned long long>(v));
    std::string path = buf;
    // The listed name carries the image's real type, so the cover is found
    // among the assets whatever its format.
    for (const auto& img : kindle::list_images(file, imp->image_record_base_, imp->first_image_index_))
      if (img.number == v) path = img.path;
    imp->metadata_.cover_image = path;
  }
  return imp;
}

Result<std::unique_ptr<Azw3Importer>> open(const std::filesystem::path& path) {
  auto source = io::ByteSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return parse(std::move(*source));
}

Result<ir::Chapter> Azw3Importer::load_chapter(ChapterId id) { return load_kindle_chapter(*this, id, stylesheets_); }

std::optional<std::string_view> Azw3Importer::source_id(ChapterId id) const {
  if (id >= part_names_.size()) return std::nullopt;
  return part_names_[id];
}

Status Azw3Importer::ensure_parts() {
  if (parts_) return {};
  std::vector<std::uint64_t> contents;
  contents.reserve(toc_positions_.size());
  for (const auto& [entry, pos] : toc_positions_) contents.push_back(pos);
  const Azw3Layout layout{&file_, kf8_start_, &kf8_, flows_, skeletons_, fragments_, image_record_base_,
                          first_image_index_};
  auto parts = Azw3Parts::plan(layout, metadata_.title, contents);
  if (!parts) return std::unexpected(std::move(parts.error()));
  parts_ = std::move(*parts);
  return {};
}

Result<Bytes> Azw3Importer::load_raw(ChapterId id) {
  if (auto s = ensure_parts(); !s) return std::unexpected(std::move(s.error()));
  auto part = parts_->load(id);
  if (!part) return part;
  // The entries that point into this part land on their anchors now.
  for (auto& [i, href] : parts_->landed_contents(id, *part)) toc_positions_[i].first->href = std::move(href);
  return part;
}

std::vector<std::filesystem::path> Azw3Importer::list_assets() const {
  std::vector<std::filesystem::path> out;
  for (auto& img : kindle::list_images(file_, image_record_base_, first_image_index_)) out.emplace_back(img.path);
  for (auto& font : kindle::list_fonts(file_, image_record_base_, first_image_index_)) out.emplace_back(font.path);
  for (std::size_t i = 1; i < flows_.size(); ++i)
    if (flows_[i].first < flows_[i].second) out.emplace_back(pellix::mobi::flow_asset_path(i));
  return out;
}

Result<Bytes> Azw3Importer::load_asset(const std::filesystem::path& path) {
  const std::string p = path.string();
  for (std::size_t i = 1; i < flows_.size(); ++i) {
    if (p != pellix::mobi::flow_asset_path(i)) continue;
    if (auto s = ensure_parts(); !s) return std::unexpected(std::move(s.error()));
    return *parts_->flow_asset(i);
  }
  if (pellix::mobi::font_number(p)) return kindle::load_font(file_, image_record_base_, first_image_index_, path);
  return kindle::load_image(file_, image_record_base_, first_image_index_, path);
}

}  // namespace pellix::import::azw3

namespace pellix::import {

Result<std::unique_ptr<Importer>> open_azw3(const std::filesystem::path& path) {
  auto r = azw3::open(path);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::unique_ptr<Importer>(std::move(*r));
}

}  // namespace pellix::import
