// Compile benchmarks of the conversion library: XHTML compile throughput
// (with our HTML parse and the HTML library's alone for comparison), sibling
// position selectors over a long list, a 200-chapter EPUB written back
// as EPUB on both paths, and a chapter nested 100,000 elements deep.
// Set PELLIX_BENCH_KEEP_BOOK=<path> to keep a copy of the 200-chapter book
// (for timing another converter on the same file by hand).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <gumbo.h>

#include "pellix/book.hpp"
#include "compiler/pipeline.hpp"
#include "compiler/tree_sink.hpp"
#include "pellix/compiler/book_fixtures.hpp"
#include "pellix/export_epub.hpp"

namespace {

using namespace pellix;
namespace fs = std::filesystem;

// One large chapter of the fixture book, about 1 MB.
const std::string& big_chapter() {
  static const std::string s = pellix_test::fixture_chapter({.chapters = 1, .paragraphs = 3000, .epub3 = true}, 0);
  return s;
}

const std::vector<compiler::css::Stylesheet>& author_sheets() {
  static const std::vector<compiler::css::Stylesheet> sheets = [] {
    std::vector<compiler::css::Stylesheet> v;
    v.push_back(compiler::css::Stylesheet::parse(
        "body { margin: 0 5% }\nh1 { font-size: 2em; text-align: center }\n.first { text-indent: 0 }\n"
        ".caps { font-variant: small-caps }\nblockquote { font-style: italic; margin: 1em 2em }\n"
        "td, th { padding: 0.2em }\np + p { text-indent: 1.5em }\ndiv.figure img { max-width: 100% }\n"));
    v.push_back(compiler::css::Stylesheet::parse("p.note { font-size: 0.8em; color: #555555 }"));
    return v;
  }();
  return sheets;
}

void BM_CompileXhtml(benchmark::State& state) {
  const std::string& html = big_chapter();
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
  for (auto _ : state) {
    auto chapter = compiler::compile_bytes(bytes, author_sheets());
    benchmark::DoNotOptimize(chapter.nodes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_CompileXhtml)->Unit(benchmark::kMillisecond);

// The HTML tree construction alone: the ceiling the compile cannot pass.
void BM_ParseHtmlOnly(benchmark::State& state) {
  const std::string& html = big_chapter();
  for (auto _ : state) {
    auto dom = compiler::tree_sink::parse_html(html);
    benchmark::DoNotOptimize(dom.nodes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_ParseHtmlOnly)->Unit(benchmark::kMillisecond);

// The HTML library's own parse of the same chapter, with nothing of ours on
// top: the floor under both figures above.
void BM_GumboOnly(benchmark::State& state) {
  const std::string& html = big_chapter();
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_GumboOnly)->Unit(benchmark::kMillisecond);

// 20,000 sibling paragraphs under :nth-child / :nth-last-child /
// :nth-of-type rules: positions are worked out once per parent, so this
// stays close to a plain compile of the same chapter.
void BM_NthChildSiblings(benchmark::State& state) {
  static const std::string html = [] {
    std::string s = "<html><body><div>";
    for (int i = 0; i < 20000; ++i) s += (i % 10 == 9) ? "<blockquote>q</blockquote>" : "<p>Paragraph text.</p>";
    return s + "</div></body></html>";
  }();
  static const std::vector<compiler::css::Stylesheet> sheets = [] {
    std::vector<compiler::css::Stylesheet> v;
    v.push_back(compiler::css::Stylesheet::parse(
        "p:nth-child(2n+1) { text-indent: 1em }\np:nth-last-child(3) { font-weight: bold }\n"
        "p:nth-of-type(5n) { font-style: italic }\nblockquote:nth-last-of-type(odd) { margin: 1em }\n"));
    return v;
  }();
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
  for (auto _ : state) {
    auto chapter = compiler::compile_bytes(bytes, sheets);
    benchmark::DoNotOptimize(chapter.nodes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_NthChildSiblings)->Unit(benchmark::kMillisecond);

// Stylesheet reading (tokens, selectors, declarations) on a 64 KB sheet of
// the rules e-book stylesheets are made of; every chapter reads its sheets.
void BM_ParseStylesheet(benchmark::State& state) {
  static const std::string sheet = [] {
    std::string s;
    for (int i = 0; s.size() < (64u << 10); ++i) {
      std::string n = std::to_string(i);
      s += "/* group " + n + " */\np.para" + n + ", div.chapter > h2.title" + n + " + p {\n"
           "  margin: 0 0 0.5em 1.5em; padding: 1px 2px;\n  font-family: Georgia, \"Times New Roman\", serif;\n"
           "  font-size: 1.2em; line-height: 1.4; text-align: justify; color: #333333;\n"
           "  border-color: rgb(10, 20, 30) !important; page-break-before: always;\n}\n"
           "@media screen { .x" + n + " { display: none } }\nspan.sc" + n + " { font-variant: small-caps }\n";
    }
    return s;
  }();
  for (auto _ : state) {
    auto parsed = compiler::css::Stylesheet::parse(sheet);
    benchmark::DoNotOptimize(parsed.rules.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sheet.size()));
}
BENCHMARK(BM_ParseStylesheet)->Unit(benchmark::kMicrosecond);

const fs::path& book_200() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("pellix-bench-200-" + std::to_string(::getpid()) + ".epub");
    std::ofstream(p, std::ios::binary) << pellix_test::fixture_epub({.chapters = 200, .paragraphs = 12, .epub3 = true}).build();
    if (const char* keep = std::getenv("PELLIX_BENCH_KEEP_BOOK")) fs::copy_file(p, keep, fs::copy_options::overwrite_existing);
    std::atexit([] { std::error_code ec; fs::remove(book_200(), ec); });
    return p;
  }();
  return path;
}

// Open, convert and write the whole book, as the command-line converter does.
void BM_EpubToEpub(benchmark::State& state) {
  bool normalise = state.range(0) != 0;
  const fs::path& path = book_200();
  std::size_t written = 0;
  for (auto _ : state) {
    auto book = Book::open(path);
    if (!book) {
      state.SkipWithError(book.error().message.c_str());
      return;
    }
    std::ostringstream out;
    auto done = export_::epub::export_epub({.deflate_level = {}, .normalize = normalise}, *book, out);
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    written = out.str().size();
  }
  state.counters["book_bytes"] = static_cast<double>(fs::file_size(path));
  state.counters["written_bytes"] = static_cast<double>(written);
  state.SetLabel(normalise ? "normalised" : "pass-through");
}
BENCHMARK(BM_EpubToEpub)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 100,000 nested elements around some text: bounded by the nesting limiter.
void BM_DeepNesting(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string html = "<html><body>";
  for (int i = 0; i < depth; ++i) html += "<div>";
  html += "deep text";
  for (int i = 0; i < depth; ++i) html += "</div>";
  html += "</body></html>";
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
  for (auto _ : state) {
    auto chapter = compiler::compile_bytes(bytes, {});
    benchmark::DoNotOptimize(chapter.nodes.data());
  }
}
BENCHMARK(BM_DeepNesting)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
