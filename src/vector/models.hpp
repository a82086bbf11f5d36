#pragma once
// Records of the vector index: argument records of the seven vector
// commands, the embedded chunk, the index state and the vector hit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"

namespace vector {

// One embedded chunk as the front end sends it.
struct VectorChunkInput {
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<std::string> cfi;
  std::optional<int64_t> page;
  std::string text;
  std::string text_hash;
  std::vector<float> vector;
  static core::Result<VectorChunkInput> from_json(const core::json::Json& v);
};

// bookId only: VectorGetIndexStateArgs, VectorDeleteBookIndexArgs,
// VectorStageCommitArgs share this shape.
struct VectorGetIndexStateArgs {
  std::string book_id;
  static core::Result<VectorGetIndexStateArgs> from_json(const core::json::Json& v);
};
struct VectorDeleteBookIndexArgs {
  std::string book_id;
  static core::Result<VectorDeleteBookIndexArgs> from_json(const core::json::Json& v);
};
struct VectorStageCommitArgs {
  std::string book_id;
  static core::Result<VectorStageCommitArgs> from_json(const core::json::Json& v);
};

struct VectorStageBeginArgs {
  std::string book_id;
  std::string embedding_model_id;
  int32_t dim = 0;
  static core::Result<VectorStageBeginArgs> from_json(const core::json::Json& v);
};

struct VectorReplaceBookIndexArgs {
  std::string book_id;
  std::string embedding_model_id;
  int32_t dim = 0;
  std::vector<VectorChunkInput> chunks;
  static core::Result<VectorReplaceBookIndexArgs> from_json(const core::json::Json& v);
};

struct VectorStageAppendArgs {
  std::string book_id;
  std::string embedding_model_id;
  int32_t dim = 0;
  std::vector<VectorChunkInput> chunks;
  static core::Result<VectorStageAppendArgs> from_json(const core::json::Json& v);
};

struct VectorQueryBookArgs {
  std::string book_id;
  std::vector<float> vector;
  std::optional<int64_t> limit;
  std::optional<std::string> chapter_key;
  static core::Result<VectorQueryBookArgs> from_json(const core::json::Json& v);
};

// A book's vector index state.
struct VectorIndexStateDto {
  std::string book_id;
  std::string embedding_model_id;
  int32_t dim = 0;
  int64_t chunk_count = 0;
  int64_t built_at = 0;
  std::string status;
  int64_t disk_bytes = 0;
  int64_t updated_at = 0;
  std::optional<std::string> last_error_json;
  void write(core::json::Writer& w) const;
};

// One hit of a vector search.
struct VectorHitDto {
  std::string book_id;
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<std::string> cfi;
  std::optional<int64_t> page;
  std::string snippet;
  float score = 0.0f;
  uint64_t hnsw_id = 0;
  void write(core::json::Writer& w) const;
};

}  // namespace vector
