#pragma once
#include <string>
#include <string_view>

namespace core {

// Random UUID version 4, hyphenated lower-case text.
std::string new_uuid_v4();

// True when `name` can be used as one file or folder name: not empty, no
// path separator, no NUL, and neither "." nor "..".
bool is_plain_component(std::string_view name);

// Stricter form for ids that arrive from outside and name files:
// one plain component made only of [0-9A-Za-z_-].
bool is_safe_file_id(std::string_view id);

}  // namespace core
