// A short run of every fuzz target's entry under the normal build: the seeds
// as they are, then a fixed number of deterministic mutations of them (bit
// flips, cut and repeated ranges, splices). Each entry must return normally.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "../../pellix/fuzz/fuzz_entries.hpp"
#include "pellix/compiler/book_fixtures.hpp"
#include "pellix/hostile_books.hpp"
#include "pellix/sibling_folders_epub.hpp"
#include "pellix/zip_builder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using pellix_test::ZipBuilder;

// The view carries its length, so NUL bytes inside a std::string survive. A bare literal would end
// at its first NUL, so a seed containing one has to be passed as a std::string with an explicit
// length.
Bytes seed_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Returns a copy, so it can be called on a temporary builder. An unknown name gives an empty
// string, which still runs as an empty seed.
std::string item(const ZipBuilder& z, std::string_view name) {
  for (const auto& it : z.items)
    if (it.name == name) return it.data;
  return {};
}

// Applies one to four random edits to a copy of the input. The draws from rng alone decide the
// result, so adding or reordering a draw changes every later mutant. The distribution's algorithm
// is left to the standard library, so the same mutants come back only with the same library.
Bytes mutate(const Bytes& in, const std::vector<Bytes>& seeds, std::mt19937& rng) {
  Bytes out = in;
  // Gives an index from 0 to n - 1. Zero is handled apart because n - 1 would wrap to the largest
  // size_t. Callers must still check for an empty buffer, since the 0 returned then is not a valid
  // index.
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int steps = 1 + static_cast<int>(pick(4));
  for (int s = 0; s < steps; ++s) {
    switch (pick(6)) {
      case 0:  // flip a bit
        if (!out.empty()) out[pick(out.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // an interesting byte
        if (!out.empty()) {
          // The limits of signed and unsigned bytes, then the delimiters that markup and CSS
          // parsers branch on.
          static const std::uint8_t interesting[] = {0, 0xFF, 0x7F, 0x80, '<', '>', '"', '{', '}', '/', '\\', ';'};
          out[pick(out.size())] = interesting[pick(sizeof interesting)];
        }
        break;
      case 2:  // cut a range
        if (!out.empty()) {
          std::size_t at = pick(out.size());
          // Removes 1 to 64 bytes, clamped to the end: with 10 bytes, at = 8 and a draw of 20, the
          // end is min(10, 29) = 10 and two bytes go.
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                    out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + 1 + pick(64))));
        }
        break;
      case 3:  // repeat a range
        // The size limit stops repeats from growing a large input further. One step adds at most
        // 16 copies of 256 bytes, 4096 in all.
        if (!out.empty() && out.size() < (1u << 20)) {
          std::size_t at = pick(out.size()), len = std::min(out.size() - at, 1 + pick(256));
          // Copied out first, because inserting a vector's own range into itself is undefined.
          Bytes chunk(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + len));
          // Each insertion may move the buffer, so the position is rebuilt from the index every
          // time. The range ends up present k + 1 times in a row, for the k drawn here.
          for (std::size_t k = 1 + pick(16); k > 0; --k) out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
        }
        break;
      case 4:  // truncate
        // The + 1 lets the full length be drawn too. A length of 0 is possible, which is why the
        // other cases guard against an empty buffer.
        out.resize(pick(out.size() + 1));
        break;
      default: {  // splice in part of another seed
        // The seed list must not be empty. Drawing the input's own seed is fine, since out is a
        // separate copy.
        const Bytes& other = seeds[pick(seeds.size())];
        if (other.empty()) break;
        std::size_t from = pick(other.size()), len = std::min(other.size() - from, 1 + pick(512));
        // Takes 1 to 512 bytes. The insertion point may be the very end, so this also works on an
        // empty buffer and can refill one.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), other.begin() + static_cast<std::ptrdiff_t>(from),
                   other.begin() + static_cast<std::ptrdiff_t>(from + len));
      }
    }
  }
  return out;
}

// Feeds the entry the plain seeds first, then mutants taken from the seeds in turn. Each mutant
// starts from an original seed, not from the mutant before, so damage does not pile up. Nothing is
// asserted on the results: a crash or an escaping exception is the failure. The seed list must not
// be empty, because its size is the divisor.
void run(const std::function<void(std::span<const std::uint8_t>)>& entry, const std::vector<Bytes>& seeds, int mutations) {
  // A new generator with a fixed seed for each call keeps one target's inputs independent of which
  // tests ran before.
  std::mt19937 rng(12345);
  for (const auto& s : seeds) entry(s);
  for (int i = 0; i < mutations; ++i) {
    Bytes m = mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], seeds, rng);
    entry(m);
  }
}

TEST(PellixFuzzSmoke, ArchiveIndexAndOpen) {
  ZipBuilder zip64 = pellix_test::sample_epub();
  // The same book in a second archive layout, so both forms of the index are mutated.
  zip64.zip64 = true;
  std::vector<Bytes> seeds = {seed_bytes(pellix_test::sample_epub().build()), seed_bytes(zip64.build()),
                              seed_bytes(pellix_test::fixture_epub({.chapters = 2, .paragraphs = 1, .epub3 = false}).build()),
                              seed_bytes(ZipBuilder().add("a", "b").add("a", std::string(3000, 'x'), true).build()),
                              // Hostile books: references through "../", a spine repeating one
                              // chapter, chapters that are not well-formed, an entry that inflates
                              // far past what the reads allow.
                              seed_bytes(pellix_test::sibling_folders_epub().build()),
                              seed_bytes(pellix_test::repeated_spine_epub(200).build()),
                              seed_bytes(pellix_test::malformed_chapters_epub().build()),
                              seed_bytes(pellix_test::zip_bomb(4u << 20).build())};
  // Eight seeds share 400 mutations, 50 each.
  run(pellix::fuzz::archive, seeds, 400);
}

TEST(PellixFuzzSmoke, PackageAndNavigationDocuments) {
  auto three = pellix_test::fixture_epub({.chapters = 2, .paragraphs = 1, .epub3 = true});
  auto sample = pellix_test::sample_epub();
  std::vector<Bytes> packages = {seed_bytes(item(three, "OEBPS/content.opf")), seed_bytes(item(sample, "OEBPS/content.opf")),
                                 seed_bytes(item(sample, "META-INF/container.xml"))};
  run(pellix::fuzz::package, packages, 600);
  // Kept apart from the package seeds because splices draw from the list given to run: navigation
  // documents mix with each other and not with packages.
  std::vector<Bytes> navigation = {seed_bytes(item(three, "OEBPS/toc.ncx")), seed_bytes(item(three, "OEBPS/nav.xhtml")),
                                   seed_bytes(item(sample, "OEBPS/toc.ncx")), seed_bytes(item(sample, "OEBPS/nav.xhtml"))};
  run(pellix::fuzz::navigation, navigation, 600);
}

TEST(PellixFuzzSmoke, ChapterCompile) {
  std::string deep = "<div>";
  // Leaves 1 + 2 * 500 = 1001 elements open around a single character, to exercise deep nesting.
  for (int i = 0; i < 500; ++i) deep += "<span><i>";
  deep += "x";
  // The last entry needs its length of 8 because it contains NULs: the byte order mark FF FE, then
  // a p tag in UTF-16LE.
  std::vector<Bytes> seeds = {
      seed_bytes(pellix_test::fixture_chapter({.chapters = 2, .paragraphs = 1, .epub3 = true}, 0)),
      seed_bytes("<?xml version=\"1.0\" encoding=\"windows-1252\"?><html><head><style>@media x { p { color: red } } "
            "p:not(.a) > b + i ~ u { margin: 1px 2px !important; font: bold 12px/1.5 serif }</style></head>"
            "<body><table><tr><td>cell<p>para</table><template><style>q{}</style></template>"
            "<svg><style>rect{}</style><a href=\"../x.svg\">s</a></svg><ol start=\"3\"><li>x</ol>\x93\x94</body></html>"),
      seed_bytes(deep),
      seed_bytes(std::string("\xFF\xFE<\0p\0>\0x\0", 8)),
  };
  // Ranging over a data member keeps the temporary builder alive for the whole loop. Before C++23,
  // a member function returning a reference would not. The prefix picks the chapters and leaves
  // the other entries out.
  for (const auto& it : pellix_test::malformed_chapters_epub().items)
    if (it.name.starts_with("OEBPS/Text/")) seeds.push_back(seed_bytes(it.data));
  run(pellix::fuzz::compile, seeds, 300);
}

TEST(PellixFuzzSmoke, HtmlTreeConstruction) {
  // Misnested formatting, stray text in tables, implied end tags, SVG and MathML islands and
  // raw-text elements: input for which a tree builder must move, imply or close nodes and not just
  // append them.
  std::vector<Bytes> seeds = {
      seed_bytes("<!DOCTYPE html><html><head><noscript><p>x</p></noscript><style>p{}</style></head><body><table>a<tr>"
            "<td>b<div id=x class=\"a b\">c</div></table><svg><clipPath/><foreignObject><p>d</p></foreignObject>"
            "</svg><math><mi><![CDATA[x]]>y</mi></math><template><b>t</b></template><b><p>q</b>r<!--c--></body>"),
      seed_bytes("<div><div><div><div><div><div><div><div><ul><li>a<li>b</ul><dl><dt>x<dd>y</dl><select><option>1"
            "<option>2</select><h1>x<h2>y<a href=1><a href=2>z</a></div></div>"),
      seed_bytes("<p>a<b>b<i>c</p>d</i>e</b><table><tr><td><div></table><div><table><tr><td></div><div><table><tr><td>"
            "</div><noscript></noembed>x</noscript><xmp><div></xmp><plaintext><div>"),
  };
  run(pellix::fuzz::html, seeds, 600);
}

TEST(PellixFuzzSmoke, Stylesheets) {
  // Two hundred opening braces inside a colour function, none of them closed. The seed that uses
  // them then ends in the middle of a quoted URL.
  std::string nested(200, '{');
  std::vector<Bytes> seeds = {
      seed_bytes(item(pellix_test::fixture_epub({.chapters = 1, .paragraphs = 0, .epub3 = true}), "OEBPS/Styles/book.css")),
      seed_bytes("@import url(a.css); @media screen and (min-width: 3em) { p { margin: 0 auto } }\n"
            "h1, .a > b:first-child, #x[title~=\"y\"] { font: italic small-caps 700 1.2em/2 \"A B\", serif !important;"
            " color: rgba(10%, 20, 30, .5); border: 1px solid #abc; margin: -1px 2em 3% auto }\n"
            "/* comment */ p::before { content: \"\\201C\" } a:not([href^='http']) { text-decoration: underline dotted }"),
      seed_bytes("p { color: rgb(" + nested + ") } q { x: url(\"unterminated"),
  };
  run(pellix::fuzz::css, seeds, 600);
}

}  // namespace
