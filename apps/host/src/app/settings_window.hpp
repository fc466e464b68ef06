// The Settings window: the program's main window ("main", the page "index.html"). Created on
// demand, hidden rather than closed, and brought forward whenever the user's attention is
// needed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "config/app_settings.hpp"
#include "orvane/base/result.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::app {

inline constexpr std::string_view kSettingsLabel = "main";

enum class SettingsPlacement { keep, under_cursor };

// Logs "surfacing the Settings window" and posts the work to the main thread: create the
// window when it is absent, move it onto the pointer's monitor when asked, unminimize, show
// and focus it, open the section, refresh the tray. Any thread.
void surface_settings_window(const std::shared_ptr<AppHandle>& app, SettingsPlacement placement,
                             std::optional<std::string> section);

// Main thread.
Result<std::shared_ptr<platform::shell::Window>> create_settings_window(AppHandle& app);
// Closing the window hides it (and refreshes the tray) instead.
void wire_settings_window(const std::shared_ptr<AppHandle>& app, platform::shell::Window& window);
void move_onto_cursor_screen(platform::shell::Shell& shell, platform::shell::Window& window);

// The monitor whose rectangle holds the point (no nearest-monitor fallback).
std::optional<platform::shell::Monitor> monitor_at(const std::vector<platform::shell::Monitor>& all,
                                                   platform::shell::Position point);
// The outer position that centres a window of that size on the monitor; never left of or
// above the monitor's corner.
platform::shell::Position centred_on(const platform::shell::Monitor& monitor,
                                     platform::shell::Size outer);

}  // namespace orvane::app
