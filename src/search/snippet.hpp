#pragma once
// Snippets of chunks that hold Chinese text. Such a chunk is stored as its
// text, a line feed and the segmenter's words separated by spaces, so the
// engine's snippet may show that word list ("长期 阅读 能够") instead of the
// book's text. The snippet is then made again from the chunk's own text.
#include <string>
#include <string_view>

namespace search::repo {

// The chunk's own text: the stored text without the appended word list, or
// the whole stored text when it carries none.
std::string_view own_chunk_text(std::string_view stored);

// The snippet of a hit. For a chunk with a word list: a window of the own
// text around the first matched word, every matched word in it wrapped in
// "<mark>" and "</mark>", cut ends marked "…". Otherwise, or when no matched
// word is found in the own text, the engine's snippet with the spaces
// between Han characters taken out.
std::string book_snippet(std::string_view stored, std::string_view engine_snippet);

}  // namespace search::repo
