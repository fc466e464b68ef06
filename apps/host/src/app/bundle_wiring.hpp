// What the program's areas put into every overlay bundle of a recording's render: the cursor
// catalog and sprites of the cursor area, the desktop picture's copy, the plugins a framing
// or a recorded pointer names.
#pragma once

#include <filesystem>
#include <memory>

#include "overlay_render/bundle.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"

namespace orvane::app {

// The parts over the given plugins folder, framing picture library (where the desktop
// picture's copy goes) and desktop; the caller adds the recording document.
overlay_render::BundleParts program_bundle_parts(const std::filesystem::path& plugins,
                                                 const std::filesystem::path& framing,
                                                 std::shared_ptr<platform::DesktopPicture> desktop);

// Fills the overlay render's bundle-parts slot over the framing folders set at start-up.
void install_bundle_wiring();

}  // namespace orvane::app
