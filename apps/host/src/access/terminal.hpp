// The Settings window's terminal page: the terminal settings, the shells and join
// applications installed here, and opening a live tmux session in a terminal window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::access {

using hub::Hub;

struct NamedPath {
  std::string name;
  std::string path;
};

// What the terminal page needs of the terminal registry, which is built after this area.
// Until a slot is filled: no tabs, no tmux, nothing to close, no session to open.
namespace slots {
// The records of every open tab and running command (a JSON array).
extern wiring::Slot<std::function<json::Value(Hub&)>> terminal_sessions;
extern wiring::Slot<std::function<bool()>> tmux_available;
extern wiring::Slot<std::function<void()>> reset_tmux_probe;
// Ends every tab and run (the switch went off); announces nothing.
extern wiring::Slot<std::function<void(Hub&)>> close_all_terminals;
// Opens a terminal window on a live tmux session of a tab (the join application or
// none); the refusal texts of the page.
extern wiring::Slot<std::function<Status(Hub&, std::string_view, const std::optional<std::string>&)>>
    open_terminal_window;
// Ends every tab and run of a client id (an agent session that ended or was revoked).
extern wiring::Slot<std::function<void(Hub&, std::string_view)>> kill_client_terminals;
}  // namespace slots

// The shells of the shells file that exist and are shells (not tmux, screen, nologin or
// false), one per file however its folder is reached (the first line naming it), in file
// order, named by file name.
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
// "that session is no longer running" unless a tab shows that tmux session.
Status open_terminal_session(Hub& hub, std::string_view session);

}  // namespace orvane::access
