/*
 * Serves a book out of public fields, which a test fills directly or through add_chapter and
 * add_asset. A chapter id is an index into the chapter list and the spine refers to chapters by
 * that id, so chapters must keep the order in which they were added. Metadata, table of contents,
 * landmarks and spine are handed out as references or spans into the fields, so growing those
 * vectors while a view is held can leave it dangling. The loaders return copies instead, and
 * report a failure as a not-found error.
 */
#pragma once
// An importer over books built in memory, for the writer's tests.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ir/chapter.hpp"
#include "import/importer.hpp"

namespace pellix_test {

// The model and the raw bytes are independent and never compared here, so a test may fill just the
// one its export path reads.
struct MemChapter {
  std::optional<std::string> source;
  std::string raw;  // source document bytes (pass-through path)
  pellix::ir::Chapter model;
  bool fails = false;  // load_chapter and load_raw fail
};

class MemoryImporter : public pellix::Importer {
 public:
  pellix::Metadata meta;
  std::vector<pellix::TocEntry> toc_entries;
  std::vector<pellix::Landmark> landmark_list;
  std::vector<pellix::SpineItem> spine_items;
  std::vector<MemChapter> chapters;
  std::vector<std::string> asset_order;
  std::map<std::string, std::string> assets;  // missing from the map: load_asset fails
  bool normalized = false;
  // Counts attempts, not successes: load_chapter raises it before checking the id. load_raw leaves
  // it alone.
  int chapter_loads = 0;

  // Adds a chapter and its spine item; returns its id.
  pellix::ChapterId add_chapter(std::optional<std::string> source, pellix::ir::Chapter model,
                                std::string raw = {}) {
    // Taken before the push, so the id equals the new element's index: the first chapter gets 0.
    auto id = static_cast<pellix::ChapterId>(chapters.size());
    chapters.push_back({std::move(source), std::move(raw), std::move(model), false});
    spine_items.push_back({100, id});
    return id;
  }
  // Without bytes the path is still listed, so list_assets names a file that load_asset cannot
  // load. Adding a path twice lists it twice but keeps only the later bytes.
  void add_asset(std::string path, std::optional<std::string> bytes) {
    asset_order.push_back(path);
    if (bytes) assets[path] = *bytes;
  }

  const pellix::Metadata& metadata() const override { return meta; }
  std::span<const pellix::TocEntry> toc() const override { return toc_entries; }
  std::span<const pellix::Landmark> landmarks() const override { return landmark_list; }
  std::span<const pellix::SpineItem> spine() const override { return spine_items; }
  pellix::Result<pellix::ir::Chapter> load_chapter(pellix::ChapterId id) override {
    ++chapter_loads;
    if (id >= chapters.size() || chapters[id].fails)
      return std::unexpected(pellix::Error::not_found("Chapter " + std::to_string(id) + " not found"));
    return chapters[id].model;
  }
  std::optional<std::string_view> source_id(pellix::ChapterId id) const override {
    if (id >= chapters.size() || !chapters[id].source) return std::nullopt;
    // The view points into the stored string and lasts only as long as that chapter entry stays
    // put.
    return std::string_view(*chapters[id].source);
  }
  pellix::Result<pellix::Bytes> load_raw(pellix::ChapterId id) override {
    if (id >= chapters.size() || chapters[id].fails)
      return std::unexpected(pellix::Error::not_found("Chapter " + std::to_string(id) + " not found"));
    const auto& r = chapters[id].raw;
    return pellix::Bytes(r.begin(), r.end());
  }
  std::vector<std::filesystem::path> list_assets() const override {
    return {asset_order.begin(), asset_order.end()};
  }
  pellix::Result<pellix::Bytes> load_asset(const std::filesystem::path& path) override {
    // The match is on the exact text, so "a//b" and "a/b" are different assets.
    auto it = assets.find(path.string());
    if (it == assets.end()) return std::unexpected(pellix::Error::not_found("File not found: " + path.string()));
    return pellix::Bytes(it->second.begin(), it->second.end());
  }
  bool requires_normalized_export() const override { return normalized; }
};

// A chapter whose root holds one paragraph with `text`.
inline pellix::ir::Chapter paragraph_chapter(std::string_view text) {
  pellix::ir::Chapter c;
  auto p = c.push_node(pellix::ir::Role::Paragraph, 0, 0, 0);
  c.append_child(0, p);
  auto t = c.push_node(pellix::ir::Role::Text, 0, 0, p);
  c.append_child(p, t);
  auto [s, n] = c.push_text(text);
  // The characters live in the chapter's shared text; the node holds only the range that push_text
  // returned.
  c.nodes[t].text_start = s;
  c.nodes[t].text_len = n;
  return c;
}

}  // namespace pellix_test
