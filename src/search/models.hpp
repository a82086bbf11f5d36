#pragma once
// Records of the full-text search: the argument records of the four search
// commands, the text chunk, the index state and the search hit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"

namespace search {

// One text chunk as the front end cuts it.
struct SearchChunkInput {
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<std::string> cfi;
  std::optional<int64_t> page;
  std::string text;
  static core::Result<SearchChunkInput> from_json(const core::json::Json& v);
};

struct SearchGetIndexStateArgs {
  std::string book_id;
  static core::Result<SearchGetIndexStateArgs> from_json(const core::json::Json& v);
};

struct SearchReplaceBookIndexArgs {
  std::string book_id;
  std::string format;
  int32_t index_version = 0;
  std::vector<SearchChunkInput> chunks;
  static core::Result<SearchReplaceBookIndexArgs> from_json(const core::json::Json& v);
};

// The staged replacement of a book's index: begin answers an upload id,
// appends add chunks to that upload, the commit replaces the index with all
// of them at once.
struct SearchStageBeginArgs {
  std::string book_id;
  static core::Result<SearchStageBeginArgs> from_json(const core::json::Json& v);
};

struct SearchStageAppendArgs {
  std::string book_id;
  std::string upload_id;
  std::vector<SearchChunkInput> chunks;
  static core::Result<SearchStageAppendArgs> from_json(const core::json::Json& v);
};

struct SearchStageCommitArgs {
  std::string book_id;
  std::string upload_id;
  std::string format;
  int32_t index_version = 0;
  static core::Result<SearchStageCommitArgs> from_json(const core::json::Json& v);
};

struct SearchQueryBookArgs {
  std::string book_id;
  std::string query;
  std::optional<int64_t> limit;
  std::optional<std::vector<float>> vector;
  // The embedding model that made `vector`.
  std::optional<std::string> embedding_model_id;
  static core::Result<SearchQueryBookArgs> from_json(const core::json::Json& v);
};

struct SearchQueryGlobalArgs {
  std::string query;
  std::optional<int64_t> limit;
  std::optional<std::vector<float>> vector;
  // The embedding model that made `vector`.
  std::optional<std::string> embedding_model_id;
  static core::Result<SearchQueryGlobalArgs> from_json(const core::json::Json& v);
};

// The full-text index state of one book.
struct SearchIndexStateDto {
  std::string book_id;
  std::string format;
  int64_t indexed_at = 0;
  int32_t index_version = 0;
  int64_t chunks = 0;
  int64_t updated_at = 0;
  void write(core::json::Writer& w) const;
};

// One hit of a book or library search, lexical or hybrid.
struct SearchHitDto {
  std::string book_id;
  std::string book_title;
  std::optional<std::string> book_author;
  std::string format;
  std::optional<std::string> chapter_key;
  std::optional<std::string> chapter_title;
  std::optional<std::string> cfi;
  std::optional<int64_t> page;
  std::string snippet;
  double rank = 0.0;
  void write(core::json::Writer& w) const;
};

}  // namespace search
