// tmux on this computer: found once per process, its sessions created, listed,
// snapshotted, attached to from a terminal tab or a terminal window, and killed. Every
// target names a session exactly ("=" + name): tmux would otherwise take a prefix match.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "platform/pty/pty.hpp"

namespace orvane::terminals {

struct TmuxHost {
  std::string tmux;                   // the tmux program
  std::optional<std::string> tmpdir;  // TMUX_TMPDIR of a login shell
  std::optional<std::string> home;    // HOME of a login shell
  std::optional<std::pair<std::uint32_t, std::uint32_t>> version;
  // tmux 3.2 and later take "-f ignore-size" on attach.
  bool ignore_size_capable() const;
};

struct TmuxSession {
  std::string name;
  bool attached = false;
  std::uint32_t windows = 1;
  bool operator==(const TmuxSession&) const = default;
};

struct PaneSnapshot {
  std::string command;             // pane_current_command of the active pane
  std::vector<std::string> lines;  // the visible pane with its escape sequences
};

// How a tab attaches to a session; there is no tty file here (the tab's own terminal is
// the tmux client's tty).
struct PtyAttach {
  platform::pty::Command command;
  std::optional<std::string> tty_file;
};

std::optional<TmuxHost> probe_tmux();
// Whether probe_tmux answers from what it found before, without asking anything.
bool tmux_probed();
void reset_tmux_probe();
bool tmux_available();
platform::pty::Command tmux_command(const TmuxHost& host);
std::string exact_target(std::string_view name);       // "=name"
std::string exact_pane_target(std::string_view name);  // "=name:" (the active pane)

Status tmux_new_session(const std::string& name, const std::string& directory,
                        const std::vector<std::string>& shell = {});
std::vector<TmuxSession> tmux_list_sessions();
// The arguments of the listing tmux_list_sessions runs, for a caller that awaits it
// (await_tmux): its output is read by parse_session_list, and a failed run lists none.
std::vector<std::string> tmux_list_args();
void kill_tmux_session(const std::string& name);
std::string choose_tmux_session_name(std::string_view label);
std::optional<std::string> tmux_session_of_tty(std::string_view tty);
std::map<std::string, PaneSnapshot> snapshot_tmux_sessions(const std::vector<std::string>& names);
std::string tmux_attach_command_line(const std::string& name);
std::vector<std::string> tmux_attach_args(const TmuxHost& host, const std::string& name);
std::optional<PtyAttach> tmux_pty_attach_command(const std::string& name);
// Opens `app` (a terminal emulator taking "-e", or the first join application found)
// attached to the session; nothing waits for the window.
Status open_join_window(const std::string& name, const std::optional<std::string>& app);

// The pieces, for tests.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_tmux_version(std::string_view text);
std::vector<TmuxSession> parse_session_list(std::string_view text);
std::string choose_session_name_among(std::string_view label, const std::vector<std::string>& taken);
std::map<std::string, PaneSnapshot> parse_snapshot(std::string_view out, std::string_view marker,
                                                   const std::vector<std::string>& names);
std::vector<std::string> output_lines(std::string_view text);
std::string shell_quote(std::string_view text);
std::optional<std::string> busy_command(std::string_view command);

}  // namespace orvane::terminals
