#pragma once
// The staged upload of a book's embedded chunks: three files per book in
// the vectors folder, filled batch by batch and turned into the book's
// index by the commit.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "vector/models.hpp"

namespace vector {

struct StagePaths {
  std::filesystem::path meta;     // "{id}.stage.meta.json"
  std::filesystem::path chunks;   // "{id}.stage.chunks.jsonl"
  std::filesystem::path vectors;  // "{id}.stage.vectors.f32"
};

// The three staging files of a book; "invalid_book_id" unless the id is one
// plain component of [0-9A-Za-z_-].
core::Result<StagePaths> stage_paths(const std::filesystem::path& vectors_dir, const std::string& book_id);

struct VectorStageMeta {
  std::string book_id;
  std::string embedding_model_id;
  int32_t dim = 0;
  int64_t chunk_count = 0;
  int64_t updated_at = 0;
  static core::Result<VectorStageMeta> from_json(const core::json::Json& v);
  std::string to_json() const;
};

// One line of the chunk-line file: the chunk without its vector.
struct VectorStageChunkLine {
  std::optional<std::string> cfi;
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<int64_t> page;
  std::string text;
  std::string text_hash;
  static core::Result<VectorStageChunkLine> from_json(const core::json::Json& v);
  std::string to_json() const;
};

core::Status stage_begin(const core::AppState& state, const VectorStageBeginArgs& args);
// The number of chunks staged after the call (0 for an empty batch).
core::Result<int64_t> stage_append(const core::AppState& state, const VectorStageAppendArgs& args);
core::Result<VectorIndexStateDto> stage_commit(const core::AppState& state, const VectorStageCommitArgs& args);

}  // namespace vector
