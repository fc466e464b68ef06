// The tray as a StatusNotifierItem through ayatana-appindicator. The icon is handed over
// as a PNG file in a folder of the program's own (the protocol names icons, it carries no
// pixels); the tooltip is the item's title; the menu is a GTK menu exported on the session
// bus. A host's left click is the item's "Activate" call: it runs `on_left_click` while the
// menu is not to open on a left click; otherwise it is refused, and hosts show the menu.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/tray/tray.hpp"

namespace orvane::platform::tray {

// "$XDG_RUNTIME_DIR/orvane-tray", or "orvane-tray-<uid>" in the temporary folder.
std::filesystem::path default_tray_icon_dir();

// Main thread, GTK initialised. The folder is created (owner only) when missing.
Result<std::shared_ptr<TrayIcon>> create_appindicator_tray(TrayOptions options,
                                                           std::filesystem::path icon_dir);
TrayFactory appindicator_tray_factory(std::filesystem::path icon_dir = default_tray_icon_dir());

}  // namespace orvane::platform::tray
