// The monitor name that a screen reports in its EDID block.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform::x11 {

// The text of the monitor-name descriptor (tag 0xFC) of a base EDID block, without its
// line end and trailing spaces; empty when the block is not EDID or names nothing.
std::string edid_monitor_name(std::string_view edid);

}  // namespace orvane::platform::x11
