/*
 * Turns the tokens of a rule body into a flat list of declaration records, in source order.
 * Control runs from the body reader, which cuts out one declaration at a time, to the name lookup,
 * then to the value grammar the table assigns, and last to the importance check. All these steps
 * share one token stream and each starts where the one before stopped, so the value has to be read
 * before the "!". A rejected value or an unknown name still yields a record, marked Invalid, while
 * input without a colon after its name yields none.
 */
#include "compiler/css/declaration.hpp"

#include <array>
#include <optional>

namespace pellix::compiler::css {
namespace {

// Selects the value parser for a property. Several properties share one entry, so a new property
// with a known value form needs only a table row; a new entry here also needs a case in
// run_grammar.
enum class Grammar : std::uint8_t {
  Length,
  FontSize,
  LineHeight,
  Color,
  FontWeight,
  FontFamily,
  FontVariant,
  IdentifierList,
  VerticalAlign,
  KeywordSet,
};

// One table row. The name is matched byte for byte, so it has to be written in lower case as
// stylesheets normally spell it.
struct Property {
  std::string_view name;
  Grammar grammar;
  KeywordSet set = KeywordSet::Display;  // for Grammar::KeywordSet
};

// The recognised properties (margin and padding are handled apart).
constexpr Property PROPERTIES[] = {
    {"margin-top", Grammar::Length},
    {"margin-right", Grammar::Length},
    {"margin-bottom", Grammar::Length},
    {"margin-left", Grammar::Length},
    {"padding-top", Grammar::Length},
    {"padding-right", Grammar::Length},
    {"padding-bottom", Grammar::Length},
    {"padding-left", Grammar::Length},
    {"width", Grammar::Length},
    {"height", Grammar::Length},
    {"max-width", Grammar::Length},
    {"min-height", Grammar::Length},
    {"text-indent", Grammar::Length},
    {"letter-spacing", Grammar::Length},
    {"word-spacing", Grammar::Length},
    {"border-width", Grammar::Length},
    {"border-top-width", Grammar::Length},
    {"border-right-width", Grammar::Length},
    {"border-bottom-width", Grammar::Length},
    {"border-left-width", Grammar::Length},
    {"border-radius", Grammar::Length},
    {"border-top-left-radius", Grammar::Length},
    {"border-top-right-radius", Grammar::Length},
    {"border-bottom-left-radius", Grammar::Length},
    {"border-bottom-right-radius", Grammar::Length},
    {"font-size", Grammar::FontSize},
    {"line-height", Grammar::LineHeight},
    {"color", Grammar::Color},
    {"background-color", Grammar::Color},
    {"border-color", Grammar::Color},
    {"border-top-color", Grammar::Color},
    {"border-right-color", Grammar::Color},
    {"border-bottom-color", Grammar::Color},
    {"border-left-color", Grammar::Color},
    {"text-decoration-color", Grammar::Color},
    {"font-weight", Grammar::FontWeight},
    {"font-family", Grammar::FontFamily},
    {"font-style", Grammar::KeywordSet, KeywordSet::FontStyle},
    {"font-variant", Grammar::FontVariant},
    {"font-variant-caps", Grammar::FontVariant},
    {"text-align", Grammar::KeywordSet, KeywordSet::TextAlign},
    {"text-transform", Grammar::KeywordSet, KeywordSet::TextTransform},
    {"text-decoration", Grammar::IdentifierList},
    {"text-decoration-line", Grammar::IdentifierList},
    {"text-decoration-style", Grammar::KeywordSet, KeywordSet::TextDecorationStyle},
    {"vertical-align", Grammar::VerticalAlign},
    {"white-space", Grammar::KeywordSet, KeywordSet::WhiteSpace},
    {"hyphens", Grammar::KeywordSet, KeywordSet::Hyphens},
    {"display", Grammar::KeywordSet, KeywordSet::Display},
    {"float", Grammar::KeywordSet, KeywordSet::Float},
    {"visibility", Grammar::KeywordSet, KeywordSet::Visibility},
    {"box-sizing", Grammar::KeywordSet, KeywordSet::BoxSizing},
    {"list-style-type", Grammar::KeywordSet, KeywordSet::ListStyleType},
    {"list-style-position", Grammar::KeywordSet, KeywordSet::ListStylePosition},
    {"page-break-before", Grammar::KeywordSet, KeywordSet::Break},
    {"break-before", Grammar::KeywordSet, KeywordSet::Break},
    {"page-break-after", Grammar::KeywordSet, KeywordSet::Break},
    {"break-after", Grammar::KeywordSet, KeywordSet::Break},
    {"page-break-inside", Grammar::KeywordSet, KeywordSet::BreakInside},
    {"break-inside", Grammar::KeywordSet, KeywordSet::BreakInside},
    {"border-style", Grammar::KeywordSet, KeywordSet::BorderStyle},
    {"border-top-style", Grammar::KeywordSet, KeywordSet::BorderStyle},
    {"border-right-style", Grammar::KeywordSet, KeywordSet::BorderStyle},
    {"border-bottom-style", Grammar::KeywordSet, KeywordSet::BorderStyle},
    {"border-left-style", Grammar::KeywordSet, KeywordSet::BorderStyle},
};

// Linear scan returning a pointer into the static table, which stays valid for the whole run, or
// nullptr for an unknown name. The bare shorthands have no row because parse_declaration takes
// them first; their longhands, such as margin-top, do.
const Property* find_property(std::string_view name) {
  for (const auto& p : PROPERTIES) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Dispatches on the row's grammar; only the keyword case also uses the row's set. An empty result
// means the value was rejected, which the caller turns into Invalid.
std::optional<Value> run_grammar(const Property& p, TokenStream& in) {
  switch (p.grammar) {
    case Grammar::Length: return parse_length(in);
    case Grammar::FontSize: return parse_font_size(in);
    case Grammar::LineHeight: return parse_line_height(in);
    case Grammar::Color: return parse_color(in);
    case Grammar::FontWeight: return parse_font_weight(in);
    case Grammar::FontFamily: return parse_font_family(in);
    case Grammar::FontVariant: return parse_font_variant(in);
    case Grammar::IdentifierList: return parse_identifier_list(in);
    case Grammar::VerticalAlign: return parse_vertical_align(in);
    case Grammar::KeywordSet: return parse_keyword_set(p.set, in);
  }
  return std::nullopt;
}

void skip_rest(TokenStream& in) {
  while (in.next() != nullptr) {
  }
}

// margin / padding: one to four components given to top, right, bottom, left.
void expand_shorthand(std::vector<Declaration>& out, std::string_view name, TokenStream& in) {
  std::array<ir::Length, 4> parts{};
  std::size_t count = 0;
  while (count < parts.size()) {
    // Saved before each try, since a failed one may already have consumed tokens. With "1px 2px
    // !important" the third try fails, and the reset hands the "!" back for read_important.
    auto before = in.state();
    auto component = parse_shorthand_component(in);
    if (!component) {
      in.reset(before);
      break;
    }
    parts[count++] = component->length;
  }
  // The reset has returned the stream to the start of the value, so parse_length sees it from the
  // first token. This path adds one record, not four.
  if (count == 0) {
    // No component: the shorthand's own name with a CSS-wide keyword or Invalid.
    Declaration d{std::string(name), parse_length(in).value_or(Value::invalid()), false};
    d.important = read_important(in);
    out.push_back(std::move(d));
    return;
  }
  // Missing sides are filled from those given: "1px" sets all four, "1px 2px" gives top and bottom
  // 1px, right and left 2px, and "1px 2px 3px" changes only bottom to 3px.
  ir::Length top = parts[0], right = parts[0], bottom = parts[0], left = parts[0];
  if (count == 2) {
    right = left = parts[1];
  } else if (count == 3) {
    right = left = parts[1];
    bottom = parts[2];
  } else if (count == 4) {
    right = parts[1];
    bottom = parts[2];
    left = parts[3];
  }
  // Read once, after the last component, and copied to all four longhands.
  bool important = read_important(in);
  out.push_back({std::string(name) + "-top", Value::of_length(top), important});
  out.push_back({std::string(name) + "-right", Value::of_length(right), important});
  out.push_back({std::string(name) + "-bottom", Value::of_length(bottom), important});
  out.push_back({std::string(name) + "-left", Value::of_length(left), important});
}

// Folds only the first argument, so the second must already be lower case. Bytes outside A to Z
// are compared unchanged.
bool is_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool read_important(TokenStream& in) {
  auto before = in.state();
  const Token* bang = in.next();
  if (bang != nullptr && bang->is_delim(U'!')) {
    const Token* word = in.next();
    if (word != nullptr && word->kind == TokenKind::Ident && is_ascii_case_insensitive(word->text, "important")) {
      return true;
    }
  }
  // Reached also when "!" was read but the wrong word, or nothing, followed; both tokens go back
  // unread.
  in.reset(before);
  return false;
}

void parse_declaration(std::vector<Declaration>& declarations, std::string_view name, TokenStream& input) {
  if (name == "margin" || name == "padding") {
    expand_shorthand(declarations, name, input);
    return;
  }
  // Starts as Invalid and not important, which is what an unknown name keeps: its tokens are
  // skipped whole, including any "!important".
  Declaration d{std::string(name), Value::invalid(), false};
  if (const Property* p = find_property(name)) {
    d.value = run_grammar(*p, input).value_or(Value::invalid());
    // Runs even after a rejected value, from wherever the grammar left the stream.
    d.important = read_important(input);
  } else {
    skip_rest(input);
  }
  declarations.push_back(std::move(d));
}

void parse_rule_body(TokenStream body, std::vector<Declaration>& declarations) {
  while (const Token* t = body.next()) {
    switch (t->kind) {
      case TokenKind::Semicolon:
        break;
      case TokenKind::AtKeyword: {
        // An at-rule inside a body runs to its ";" or through its block.
        while (const Token* u = body.next()) {
          if (u->kind == TokenKind::Semicolon || u->kind == TokenKind::OpenCurly) break;
        }
        break;
      }
      case TokenKind::Ident: {
        // Moves the body past the whole declaration at once, so however little the grammar reads,
        // the next round starts at the next declaration.
        TokenStream decl = body.take_until_after(TokenKind::Semicolon);
        const Token* colon = decl.next();
        // This break leaves the switch, not the loop, so reading goes on with the following
        // declaration.
        if (colon == nullptr || colon->kind != TokenKind::Colon) break;  // not a declaration: skipped
        parse_declaration(declarations, t->text, decl);
        // Tokens the grammar left unread make the declaration an error,
        // which changes nothing: its records stay.
        break;
      }
      default:
        // Anything else starts a malformed declaration that runs to the next ";".
        body.take_until_after(TokenKind::Semicolon);
    }
  }
}

std::vector<Declaration> parse_rule_body(std::string_view text) {
  // Kept in a named local so the tokens outlive the stream reading them.
  TokenList tokens = tokenize(text);
  std::vector<Declaration> out;
  parse_rule_body(TokenStream(tokens), out);
  return out;
}

}  // namespace pellix::compiler::css
