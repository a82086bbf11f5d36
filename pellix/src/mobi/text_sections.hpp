#pragma once
// Where a MOBI6 text may be cut into sections that are repaired one at a
// time, so that the whole book's parse never has to be held at once. A cut
// goes before a page break or a block start tag that stands directly in the
// body, where the HTML parser would close any open paragraph anyway: no
// element of the markup spans a cut. The text is read in pieces as it is
// decompressed; the finder keeps only where it stopped and the names of the
// elements still open.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::mobi {

class SectionCuts {
 public:
  // `in_body`: the text has no head of its own, all of it is body content.
  explicit SectionCuts(bool in_body) : in_body_(in_body) {
    if (in_body) body_start_ = 0;
  }

  // Reads on in `window`, the text from offset `base` on, which starts at or
  // before where the previous call stopped. Answers the first cut at or after
  // `min_cut` (the finder then stands at the cut), or none once the window is
  // used up: a tag, comment or raw-text element that runs past the window's
  // end is read again when the next window holds more.
  std::optional<std::uint64_t> next(std::string_view window, std::uint64_t base, std::uint64_t min_cut);
  // Whether the last cut answered goes before a page break.
  bool at_page_break() const { return page_break_; }
  // Where the body's content begins: after the body start tag, or 0 for a
  // text that is all body; none while the body has not begun.
  std::optional<std::uint64_t> body_start() const { return body_start_; }

 private:
  enum class Mode { Text, Tag, Quote, Comment, Bogus, RawText };

  // Handles the complete tag [lt_, gt]; true when a cut goes before it.
  bool on_tag(std::string_view tag, std::uint64_t min_cut);

  bool in_body_;
  Mode mode_ = Mode::Text;
  std::uint64_t pos_ = 0;  // the next byte to read
  std::uint64_t lt_ = 0;   // the '<' of the construct being read
  char quote_ = 0;
  bool after_equals_ = false;  // in a tag, the last byte read that was no space was '='
  std::string raw_end_;            // "</name" that ends the raw-text element
  std::vector<std::string> open_;  // elements open in the body, innermost last
  // Formatting elements closed by the end of an element around them, which
  // the parser opens again in what follows until their own end tag.
  std::vector<std::string> reopened_;
  bool lost_track_ = false;        // nesting beyond what is followed: no more cuts
  bool page_break_ = false;
  std::optional<std::uint64_t> body_start_;
};

}  // namespace pellix::mobi
