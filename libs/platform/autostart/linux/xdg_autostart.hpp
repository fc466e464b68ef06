// Launch at login through an XDG autostart entry: the desktop session starts every
// "<name>.desktop" of "$XDG_CONFIG_HOME/autostart" (by default "~/.config/autostart") when
// the user logs in. The entry exists exactly while launch at login is enabled.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/autostart/autostart.hpp"

namespace orvane::platform::autostart {

struct AutostartEntry {
  std::string file_stem;  // "orvane" gives "orvane.desktop"
  std::string name;       // what the session's settings show ("Orvane")
  std::filesystem::path executable;
  std::vector<std::string> args;  // {"--autostart"}
};

// The autostart folder as the environment names it now; fails without a home folder.
Result<std::filesystem::path> autostart_dir();

// The Exec value of an entry: every word quoted and escaped as desktop entries require, so
// that any path runs as itself. Fails for words the format cannot carry (line breaks, NUL).
Result<std::string> desktop_exec_line(const std::filesystem::path& executable,
                                      const std::vector<std::string>& args);

// The folder is looked up again at every call.
std::shared_ptr<LaunchAtLogin> xdg_launch_at_login(AutostartEntry entry);

// The running program's own file ("/proc/self/exe").
Result<std::filesystem::path> current_executable();

}  // namespace orvane::platform::autostart
