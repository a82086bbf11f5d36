/*
 * Turns the numeric symbols of KFX content into document-model roles, heading levels, attribute
 * rules and landmark kinds. The rules are data in one shared table, which the lookup functions
 * read through `role_table` and never change. For a content item, the type symbol picks a rule,
 * the rule may look at one more field of the item, and a semantic-type name can then override the
 * outcome. Style events take a separate path, chosen by which trigger field they carry. Unknown
 * input isn't an error: each lookup falls back to a default role, an empty rule list or no value.
 */
#include "kfx/roles.hpp"

#include "kfx/ids.hpp"

namespace pellix::kfx::storyline {

namespace {

RoleRule fixed(ir::Role r) { return {RoleRule::Kind::Fixed, r, r, 0, false, {}}; }

RoleTable build() {
  using ir::Role;
  using transforms::Transform;
  RoleTable t;
  // The roles given here are the fallback: `evaluate` returns Heading instead once the
  // heading-level field holds an integer or symbol.
  t.type_rules[sym::text] = {RoleRule::Kind::FieldValue, Role::Paragraph, Role::Paragraph, sym::heading_level, false, {}};
  t.type_rules[sym::container] = fixed(Role::Container);
  t.type_rules[sym::image] = fixed(Role::Image);
  t.type_attributes[sym::image] = {{Transform::Resource, sym::resource_name, SemanticKind::Src},
                                   {Transform::Identity, sym::alt_text, SemanticKind::Alt}};
  // The `true` makes `evaluate` compare field 100 with `sym::numeric` instead of reading it as a
  // heading level.
  t.type_rules[sym::list] = {RoleRule::Kind::FieldValue, Role::UnorderedList, Role::UnorderedList, 100, true, {}};
  t.type_rules[sym::listitem] = fixed(Role::ListItem);
  t.type_rules[sym::table] = fixed(Role::Table);
  t.type_rules[sym::table_row] = fixed(Role::TableRow);
  t.type_rules[sym::sidebar] = fixed(Role::Aside);
  t.type_rules[sym::horizontal_rule] = fixed(Role::Rule);
  t.semantic_types.push_back({RoleRule::Kind::SemanticType, Role::BlockQuote, Role::BlockQuote, 0, false, "block_quote"});
  // The trigger and the tested field are the same, so an event that selects this rule gets Link,
  // not the Inline default.
  t.style_event_rules.push_back({sym::link_to,
                                 {RoleRule::Kind::FieldPresent, Role::Inline, Role::Link, sym::link_to, false, {}},
                                 {{Transform::KfxLink, sym::link_to, SemanticKind::Href}}});
  t.landmark_kinds = {{LandmarkKind::Cover, 233},
                      {LandmarkKind::StartReading, 396},
                      {LandmarkKind::TitlePage, 397},
                      {LandmarkKind::Toc, 212},
                      {LandmarkKind::BodyMatter, 406},
                      {LandmarkKind::FrontMatter, 405},
                      {LandmarkKind::BackMatter, 407},
                      {LandmarkKind::Acknowledgements, 398},
                      {LandmarkKind::Preface, 399},
                      {LandmarkKind::Bibliography, 402},
                      {LandmarkKind::Glossary, 404},
                      {LandmarkKind::Index, 403},
                      {LandmarkKind::ListOfIllustrations, 400},
                      {LandmarkKind::ListOfTables, 401}};
  return t;
}

RoleLevel evaluate(const RoleRule& rule, const ion::IonValue& item) {
  switch (rule.kind) {
    case RoleRule::Kind::Fixed:
    case RoleRule::Kind::SemanticType:
      return {rule.role, 0};
    case RoleRule::Kind::FieldPresent:
      return {item.field(rule.field) ? rule.present : rule.role, 0};
    // A missing field, or one that is neither integer nor symbol, gives the default role at level
    // 0. Otherwise a text item with level 2 becomes Heading 2, while 0 becomes 1 and 9 becomes 6.
    case RoleRule::Kind::FieldValue: {
      const auto* f = item.field(rule.field);
      if (!f || !(f->is_int() || f->is_symbol())) return {rule.role, 0};
      const std::uint64_t v = f->is_int() ? static_cast<std::uint64_t>(f->integer) : f->symbol;
      if (rule.numeric_list) return {v == sym::numeric ? ir::Role::OrderedList : rule.role, 0};
      // Heading levels outside 1 to 6 have no element; they are clamped.
      return {ir::Role::Heading, static_cast<std::uint8_t>(v < 1 ? 1 : v > 6 ? 6 : v)};
    }
  }
  return {rule.role, 0};
}

}  // namespace

const RoleTable& role_table() {
  static const RoleTable table = build();
  return table;
}

std::uint64_t content_type(const ion::IonValue& item) {
  const auto* t = item.field(sym::type);
  return t && t->is_symbol() ? t->symbol : sym::container;
}

// The id is the name's index added to `kFirstLocal`, so a match at index 3 gives `kFirstLocal +
// 3`. This scans the list, so a caller with many items should look it up once and pass it to the
// three-argument `item_role`.
std::optional<std::uint64_t> semantic_type_id(const symbols::LocalSymbols& local) {
  for (std::size_t i = 0; i < local.size(); ++i)
    if (local[i] == "yj.semantics.type") return symbols::kFirstLocal + i;
  return std::nullopt;
}

RoleLevel item_role(const ion::IonValue& item, const symbols::LocalSymbols& local,
                    std::optional<std::uint64_t> semantic_type) {
  const auto& table = role_table();
  const std::uint64_t type = content_type(item);
  RoleLevel out{ir::Role::Container, 0};
  // The table's keys are 32 bits wide; without this check the cast would turn type 2^32 + 5 into 5
  // and pick an unrelated rule.
  if (type <= UINT32_MAX) {
    auto it = table.type_rules.find(static_cast<std::uint32_t>(type));
    if (it != table.type_rules.end()) out = evaluate(it->second, item);
  }
  // This runs last so that a known name wins over the type: a level 2 heading marked "block_quote"
  // becomes BlockQuote at level 0. An unknown name leaves the type's role in place.
  if (semantic_type) {
    if (auto name = symbols::text_of(item.field(*semantic_type), local))
      for (const auto& rule : table.semantic_types)
        if (rule.name == *name) return {rule.role, 0};
  }
  return out;
}

RoleLevel item_role(const ion::IonValue& item, const symbols::LocalSymbols& local) {
  return item_role(item, local, semantic_type_id(local));
}

// The first rule whose trigger is present wins. The returned pointer leads into the static table
// and so stays valid; it is null when no rule matches, which callers must check.
std::pair<RoleLevel, const std::vector<AttributeRule>*> style_event_role(const ion::IonValue& event) {
  for (const auto& rule : role_table().style_event_rules)
    if (event.field(rule.trigger)) return {evaluate(rule.rule, event), &rule.attributes};
  return {{ir::Role::Inline, 0}, nullptr};
}

const std::vector<AttributeRule>& type_attributes(std::uint64_t type) {
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<AttributeRule> none;
  const auto& table = role_table();
  if (type > UINT32_MAX) return none;
  auto it = table.type_attributes.find(static_cast<std::uint32_t>(type));
  return it == table.type_attributes.end() ? none : it->second;
}

std::optional<LandmarkKind> landmark_kind(const ion::IonValue& value) {
  if (!value.is_symbol()) return std::nullopt;
  for (const auto& [kind, id] : role_table().landmark_kinds)
    if (id == value.symbol) return kind;
  return std::nullopt;
}

}  // namespace pellix::kfx::storyline
