// The live surfaces' side of the plugin runtime: plugin folders inside the plugins folder,
// the surfaces their manifests declare, and opening one: the plugin's shader surface on a
// thread of its own, shading each frame on the GPU. A surface is always a shader, so opening
// one needs the GPU device; without one it answers so.
#pragma once

#include <memory>

#include "native_surfaces/live_surface.hpp"

namespace orvane::native_surfaces {

std::shared_ptr<PluginSurfaces> runtime_plugin_surfaces();

}  // namespace orvane::native_surfaces
