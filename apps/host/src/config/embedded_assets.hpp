// The program's own front end, compressed into the executable when it is built
// (library orvane_web_assets).
#pragma once

#include "config/web_assets.hpp"

namespace orvane::config {

// The table over the constant data of the program image; cheap to call, copies nothing.
WebAssetTable embedded_web_assets();

}  // namespace orvane::config
