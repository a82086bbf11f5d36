#include "mcp/catalogue.hpp"

namespace mcp::catalogue {

Json str_prop() { return Json{{"type", "string"}}; }
Json bool_prop() { return Json{{"type", "boolean"}}; }

Json enum_prop(std::initializer_list<const char*> values) {
  Json e = Json::array();
  for (const char* v : values) e.push_back(v);
  return Json{{"enum", e}, {"type", "string"}};
}

Json int_prop(std::optional<int64_t> min, std::optional<int64_t> max) {
  Json p{{"type", "integer"}};
  if (min) p["minimum"] = *min;
  if (max) p["maximum"] = *max;
  return p;
}

Json schema(std::vector<std::pair<const char*, Json>> props, std::optional<std::vector<const char*>> required) {
  Json properties = Json::object();
  for (auto& [k, v] : props) properties[k] = std::move(v);
  Json s{{"properties", std::move(properties)}, {"type", "object"}};
  if (required) {
    Json r = Json::array();
    for (const char* n : *required) r.push_back(n);
    s["required"] = std::move(r);
  }
  return s;
}

Json hints() { return Json{{"idempotentHint", true}, {"readOnlyHint", true}}; }

Json tool(const Json& h, const char* name, const char* description, Json input_schema) {
  return Json{{"annotations", h}, {"description", description}, {"inputSchema", std::move(input_schema)}, {"name", name}};
}

}  // namespace mcp::catalogue
