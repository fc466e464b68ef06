// The Settings window's terminal page: the terminal settings, the shells and join
// applications installed here, and opening a live tmux session in a terminal window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::access {

using hub::Hub;

struct NamedPath {
  std::string name;
  std::string path;
};

// The entries of the shells file that exist, in file order, without repeats.
std::vector<NamedPath> list_terminal_shells(const std::filesystem::path& shells_file = "/etc/shells");
// x-terminal-emulator, gnome-terminal, konsole and xterm, as found on PATH.
std::vector<NamedPath> list_join_apps(std::string_view path_env);
// The argv that opens `session` with `app` (tmux attach-session -t NAME; no shell line).
std::vector<std::string> join_argv(std::string_view app, std::string_view session);

std::optional<std::string> terminal_shell(Hub& hub);
std::optional<std::string> terminal_join_app(Hub& hub);
bool terminal_tmux_enabled(Hub& hub);

json::Value terminal_state(Hub& hub);
Status set_terminal_enabled(Hub& hub, bool enabled);
Status set_terminal_tmux_enabled(Hub& hub, bool enabled);
Status set_terminal_shell(Hub& hub, const std::optional<std::string>& path);
Status set_terminal_join_app(Hub& hub, const std::optional<std::string>& path);
// No terminal registry is kept by this build, so no session is found.
Status open_terminal_session(Hub& hub, std::string_view session);

}  // namespace orvane::access
