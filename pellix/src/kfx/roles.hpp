#pragma once
// The content-role table of KFX books: content type to document-model role
// and attribute rules, semantic-type names, style-event rules and landmark
// kinds. Built once per process on first use and read-only afterwards.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ir/chapter.hpp"
#include "kfx/ion.hpp"
#include "kfx/symbols.hpp"
#include "kfx/transforms.hpp"
#include "pellix/metadata.hpp"

namespace pellix::kfx::storyline {

enum class SemanticKind : std::uint8_t { Href = 0, Src = 1, Alt = 2, Id = 3, EpubType = 4 };

struct RoleRule {
  enum class Kind : std::uint8_t { Fixed, FieldValue, FieldPresent, SemanticType };
  Kind kind = Kind::Fixed;
  ir::Role role = ir::Role::Container;     // Fixed, SemanticType; the default role otherwise
  ir::Role present = ir::Role::Container;  // FieldPresent
  std::uint64_t field = 0;
  bool numeric_list = false;  // FieldValue: OrderedList for "numeric"
  std::string name;           // SemanticType
};

struct AttributeRule {
  transforms::Transform transform = transforms::Transform::Identity;
  std::uint64_t field = 0;
  SemanticKind kind = SemanticKind::Href;
};

struct StyleEventRule {
  std::uint64_t trigger = 0;
  RoleRule rule;
  std::vector<AttributeRule> attributes;
};

struct RoleTable {
  std::unordered_map<std::uint32_t, RoleRule> type_rules;
  std::unordered_map<std::uint32_t, std::vector<AttributeRule>> type_attributes;
  std::vector<RoleRule> semantic_types;
  std::vector<StyleEventRule> style_event_rules;
  std::vector<std::pair<LandmarkKind, std::uint64_t>> landmark_kinds;
};

struct RoleLevel {
  ir::Role role = ir::Role::Container;
  std::uint8_t level = 0;
};

const RoleTable& role_table();

// The content type of an item: its "type" symbol, else "container".
std::uint64_t content_type(const ion::IonValue& item);
// Role and level of a content item, with the semantic-type override.
RoleLevel item_role(const ion::IonValue& item, const symbols::LocalSymbols& local);
// The id of the local symbol "yj.semantics.type", if the book has one.
std::optional<std::uint64_t> semantic_type_id(const symbols::LocalSymbols& local);
RoleLevel item_role(const ion::IonValue& item, const symbols::LocalSymbols& local,
                    std::optional<std::uint64_t> semantic_type);
// Role, level and attribute rules of a style event.
std::pair<RoleLevel, const std::vector<AttributeRule>*> style_event_role(const ion::IonValue& event);
const std::vector<AttributeRule>& type_attributes(std::uint64_t type);
std::optional<LandmarkKind> landmark_kind(const ion::IonValue& value);

}  // namespace pellix::kfx::storyline
