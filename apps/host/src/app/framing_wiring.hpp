// The framing engine's part in the program: what the capture library asks of framings.
#pragma once

#include <string>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::app {

// The plugins a framing record names: for each frame, preset and effect reference, the text
// before the first "/". Built-in ids and other ids without a "/" name none; repeats are kept.
std::vector<std::string> framing_spec_plugins(const json::Value& spec);

// Fills the capture library's framing slots.
void install_framing_wiring();

}  // namespace orvane::app
