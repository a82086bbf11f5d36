#pragma once
// Declarations: the recognised properties with their value grammars, the
// margin/padding shorthands, !important, and the reading of a rule body
// ("name: value; ...") into declaration records.
#include <string>
#include <string_view>
#include <vector>

#include "compiler/css/token_stream.hpp"
#include "compiler/css/values.hpp"

namespace pellix::compiler::css {

struct Declaration {
  std::string property;  // as written (letter case kept), or a longhand of margin/padding
  Value value;           // Invalid for unknown names and rejected values
  bool important = false;

  friend bool operator==(const Declaration&, const Declaration&) = default;
};

// Handles one declaration: `name` is the identifier before the colon and
// `input` holds the tokens after the colon up to the declaration's end.
// Appends one record, or four for a margin/padding shorthand with at least
// one component. Tokens the grammar does not read are left in `input`.
void parse_declaration(std::vector<Declaration>& declarations, std::string_view name, TokenStream& input);

// Reads the declarations of one rule body (the tokens between "{" and "}")
// and appends their records in order. Malformed declarations, at-rules and
// stray tokens are skipped; records already appended for a declaration with
// trailing tokens stay.
void parse_rule_body(TokenStream body, std::vector<Declaration>& declarations);

// Tokenizes `text` as a rule body and returns its records.
std::vector<Declaration> parse_rule_body(std::string_view text);

// The !important reader: a "!" delimiter then the identifier important in any
// ASCII case. On failure the stream is restored and false returned.
bool read_important(TokenStream& in);

}  // namespace pellix::compiler::css
