// The live surfaces' side of the plugin runtime: plugin folders inside the plugins folder,
// the surfaces their manifests declare, and opening one. A surface is always a shader, so
// opening one needs the GPU device; without one it answers so.
#pragma once

#include <memory>

#include "native_surfaces/live_surface.hpp"

namespace orvane::native_surfaces {

inline constexpr char kNoGpuSurface[] =
    "this computer has no GPU device, and a surface is always a shader";

std::shared_ptr<PluginSurfaces> runtime_plugin_surfaces();

}  // namespace orvane::native_surfaces
