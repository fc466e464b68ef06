// TypeScript's erasable syntax removed from a module's text in place: every erased character
// becomes a space (line breaks stay), so each remaining token keeps its line and column.
// Syntax that has run-time meaning (enum, namespace, parameter properties) is refused.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::plugin_api {

// The script text, or "<line>:<column>: <what>" for the first construct that cannot be
// erased (line and column counted from 1).
Result<std::string> erase_typescript(std::string_view text);

}  // namespace orvane::plugin_api
