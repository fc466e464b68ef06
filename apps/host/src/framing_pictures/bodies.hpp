// The page commands of the framing picture library.
#pragma once

#include <memory>

namespace orvane::commands {
class Bodies;
}
namespace orvane::platform {
class DesktopPicture;
}

namespace orvane::framing {

// Installs framing_pictures, framing_add_picture, framing_remove_picture,
// framing_wallpapers, framing_add_wallpaper and framing_desktop_picture over the framing
// folder (the start-up's, else "framing" in this user's data folder); `desktop` answers
// what the desktop shows.
void install_framing_picture_commands(commands::Bodies& bodies,
                                      std::shared_ptr<platform::DesktopPicture> desktop);

}  // namespace orvane::framing
