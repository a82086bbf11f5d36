// The built-in user-agent stylesheet: display types, heading sizes, list
// markers and the semantic inline styles. It sets no margins and no paddings;
// every selector is a type selector.
#include "compiler/css/user_agent.hpp"

namespace pellix::compiler::css {

const std::string_view USER_AGENT_STYLESHEET = R"css(/* Block elements */
html, body, div, section, article, aside, nav, header, footer, main, address, blockquote, figure, figcaption, details, summary, p, pre, hr, hgroup {
    display: block;
}

/* Headings */
h1, h2, h3, h4, h5, h6 {
    display: block;
    font-weight: bold;
}
h1 {
    font-size: 2em;
}
h2 {
    font-size: 1.5em;
}
h3 {
    font-size: 1.17em;
}
h4 {
    font-size: 1em;
}
h5 {
    font-size: 0.83em;
}
h6 {
    font-size: 0.67em;
}

/* Lists - display and list-style only, no padding/margins */
ul, ol {
    display: block;
}
ul {
    list-style-type: disc;
}
ol {
    list-style-type: decimal;
}
li {
    display: list-item;
}

/* Inline elements */
span, a, em, i, strong, b, cite, var, dfn, abbr, acronym, code, kbd, samp, tt, sub, sup, small, big, q, u, ins, s, strike, del, mark, time, label, img {
    display: inline;
}

/* Semantic inline styles */
em, i, cite, var, dfn {
    font-style: italic;
}
strong, b {
    font-weight: bold;
}
code, kbd, samp, tt, pre {
    font-family: monospace;
}
sup {
    vertical-align: super;
}
sub {
    vertical-align: sub;
}
u, ins {
    text-decoration: underline;
}
s, strike, del {
    text-decoration: line-through;
}

/* Tables */
table {
    display: table;
}
tr {
    display: table-row;
}
td, th {
    display: table-cell;
}
th {
    font-weight: bold;
}

/* Hidden elements */
head, script, style, link, meta, title, template {
    display: none;
}
)css";

Stylesheet user_agent_stylesheet() {
  // Parsed once per process and never changed; each caller gets a copy.
  static const Stylesheet parsed = [] {
    Stylesheet sheet = Stylesheet::parse(USER_AGENT_STYLESHEET);
    sheet.origin = Origin::UserAgent;
    return sheet;
  }();
  Stylesheet copy;
  copy.rules = Rule::clone_list(parsed.rules);
  copy.origin = parsed.origin;
  return copy;
}

}  // namespace pellix::compiler::css
