#pragma once
// The built-in user-agent stylesheet placed first in every chapter's list.
#include <string_view>

#include "compiler/css/stylesheet.hpp"

namespace pellix::compiler::css {

extern const std::string_view USER_AGENT_STYLESHEET;

// USER_AGENT_STYLESHEET parsed, with origin UserAgent.
Stylesheet user_agent_stylesheet();

}  // namespace pellix::compiler::css
