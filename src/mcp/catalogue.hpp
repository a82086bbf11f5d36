#pragma once
// Building blocks of a tool catalogue: descriptors with their schemas and
// the two behaviour hints every tool carries.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp::catalogue {

using Json = nlohmann::json;

Json str_prop();
Json enum_prop(std::initializer_list<const char*> values);
Json int_prop(std::optional<int64_t> min = std::nullopt, std::optional<int64_t> max = std::nullopt);
Json bool_prop();

// `required`: none (no member), or the names (an empty list is written).
Json schema(std::vector<std::pair<const char*, Json>> props,
            std::optional<std::vector<const char*>> required = std::nullopt);
Json tool(const Json& hints, const char* name, const char* description, Json input_schema);
Json hints();

}  // namespace mcp::catalogue
