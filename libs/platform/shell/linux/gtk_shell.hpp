// The shell on GTK 3 and WebKitGTK 4.1 under X11.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::platform::shell {

struct WindowIcon {
  std::vector<std::uint8_t> rgba;  // four bytes per pixel, rows from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct GtkShellConfig {
  // Pages come from "<scheme>://localhost/..."; that origin is the program's own.
  std::string app_scheme = "orvane";
  SchemeHandler pages;
  // The user-file protocol (kUserFileScheme); not served when empty.
  SchemeHandler user_files;
  // Every call a page makes.
  CallHandler calls;
  // Where the web views keep their storage and caches.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::string program_name = "orvane";
  std::optional<WindowIcon> icon;
  // Whether pages get the link opener (links that leave the window open outside).
  bool link_opener = true;
};

// Opens the display and prepares the web views. Fails with a text that says what is
// missing when no display can be opened ("no display found (DISPLAY is not set)").
Result<std::shared_ptr<Shell>> start_gtk_shell(GtkShellConfig config);

// The origin of the program's pages under a scheme: "<scheme>://localhost".
std::string app_origin(std::string_view scheme);

}  // namespace orvane::platform::shell
