// Launch at login as the Settings page switches it: the commands get_autostart and
// set_autostart over the launch-at-login manager that the application was built with
// (shared object "LaunchAtLogin"). The state lives only with the desktop session.
#pragma once

#include <memory>

#include "platform/autostart/autostart.hpp"

namespace orvane::commands {
class Bodies;
class SharedState;
}  // namespace orvane::commands

namespace orvane::autostart {

// The launch argument of a start at login.
inline constexpr std::string_view kAutostartArg = "--autostart";

// The manager for this program: an XDG autostart entry "orvane.desktop" that starts the
// running executable with "--autostart". Registered as "LaunchAtLogin".
std::shared_ptr<platform::autostart::LaunchAtLogin> launch_at_login_for_this_program();
void register_launch_at_login(commands::SharedState& app,
                              std::shared_ptr<platform::autostart::LaunchAtLogin> manager);

void install_autostart_commands(commands::Bodies& bodies);

}  // namespace orvane::autostart
