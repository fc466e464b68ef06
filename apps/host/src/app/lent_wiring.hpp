// The lent screens' windows and the lent pointer, wired to the HUD windows, the surface host
// and the native surfaces once those exist.
#pragma once

#include <memory>

namespace orvane::app {

struct AppHandle;

void wire_lent_screens(const std::shared_ptr<AppHandle>& app);

}  // namespace orvane::app
