#pragma once

#include <string_view>

namespace orvane::platform::shell {

// Log target of the shell's implementation.
inline constexpr std::string_view kTarget = "orvane::shell::imp";

}  // namespace orvane::platform::shell
