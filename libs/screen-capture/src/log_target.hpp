#pragma once

#include <string_view>

namespace orvane::screen_capture {

// Log target of the capture engine.
inline constexpr std::string_view kTarget = "orvane::capture";

}  // namespace orvane::screen_capture
