// What reading other applications' windows by source id needs of this computer's screen:
// the windows by id, the shown windows over an area front to back, and the displays.
#pragma once

#include <memory>

#include "orvane/screen_capture/displays.hpp"
#include "platform/ax_tree/ax_service.hpp"

namespace orvane::capture_shot {

platform::ax::AxSystem desktop_ax_system(std::shared_ptr<screen_capture::Displays> displays,
                                         std::shared_ptr<platform::ax::AxTreeReader> reader);

}  // namespace orvane::capture_shot
