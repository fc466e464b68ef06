// The terminal tabs that remote clients and agents have open on this computer, and the
// one-shot commands running beside them, as the Hub keeps them: admission under shared
// limits (32 on the computer, 8 per client id), the life of a tab from opening to its end,
// what a disconnect leaves running, and one announcement after every change.
//
// A tab is reached only by its key, the client id of the caller's admitted session and
// the tab id it chose: callers take the client id from the session, never from a message.
// Admission reserves the key under the registry lock and the tab is inserted under the
// same reservation, so the limits hold exactly, a second opener of a key is refused and
// a live tab is never replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/model.hpp"
#include "orvane/base/result.hpp"
#include "terminals/command_runner.hpp"
#include "terminals/terminal.hpp"
#include "terminals/tmux.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::terminals {

using hub::Hub;

inline constexpr std::size_t kComputerLimit = 32;
inline constexpr std::size_t kClientLimit = 8;

struct TerminalKey {
  std::string client_id;
  std::string tab_id;
  auto operator<=>(const TerminalKey&) const = default;
};

enum class Attachment : std::uint8_t { attached, orphaned, kept };
std::string_view wire_name(Attachment a);

struct TabShell {
  enum class Kind : std::uint8_t { plain, joined_tmux, own_tmux };
  Kind kind = Kind::plain;
  std::string session;  // the tmux session of the two tmux kinds
};

struct TerminalEntry {
  std::optional<std::int64_t> detached_at;
  TabShell shell;
  access::Principal principal;
  std::string owner_name;
  std::shared_ptr<Terminal> terminal;
  Attachment attachment = Attachment::attached;
};

struct CommandRunEntry {
  std::string principal_id;
  std::string owner_name;
  std::shared_ptr<CommandRun> run;
};

struct StartedRun {
  TerminalKey key;
  RunningCommand running;
};

// ---- tabs ----
Result<Spawned> open_terminal(Hub& hub, TerminalKey key, std::uint16_t cols, std::uint16_t rows,
                              const std::optional<std::string>& tmux_session);
std::optional<Spawned> attach_terminal(Hub& hub, const TerminalKey& key);
std::shared_ptr<Terminal> terminal(Hub& hub, const TerminalKey& key);
bool detach_terminal(Hub& hub, const TerminalKey& key);
bool keep_terminal(Hub& hub, const TerminalKey& key);
void kill_terminal(Hub& hub, const TerminalKey& key);
bool kill_terminal_session(Hub& hub, const TerminalKey& key);
void kill_terminals_for_principal(Hub& hub, const access::Principal& principal);
Status handle_kill_terminals_for_principal(Hub& hub, std::string_view kind, std::string_view id);
void kill_client_terminals(Hub& hub, std::string_view client_id);
void release_client_terminals(Hub& hub, std::string_view client_id);
void close_all_terminals(Hub& hub);
std::vector<TerminalKey> list_terminals(Hub& hub);
std::vector<TmuxSession> free_tmux_sessions(Hub& hub);
// Of the listed sessions, those no tab of the program made for itself.
std::vector<TmuxSession> free_tmux_sessions_among(Hub& hub, std::vector<TmuxSession> listed);
void reap_finished_terminals(Hub& hub);

// ---- one-shot runs ----
Result<StartedRun> run_command(Hub& hub, const std::string& client_id, const std::string& principal_id,
                               const std::string& owner_name, const std::string& command,
                               const std::filesystem::path& cwd);
void end_command_run(Hub& hub, const TerminalKey& key);
std::optional<std::filesystem::path> command_cwd(Hub& hub, std::string_view client_id);
void remember_command_cwd(Hub& hub, std::string_view client_id, std::filesystem::path path);

// ---- reading the tables (the records of the front end) ----
struct TabRow {
  TerminalKey key;
  TerminalEntry entry;
};
struct RunRow {
  TerminalKey key;
  CommandRunEntry entry;
};
// Copies of the entries, each table under its own lock.
std::vector<TabRow> tab_rows(Hub& hub);
std::vector<RunRow> run_rows(Hub& hub);

// The hub's terminal change notification, then "terminal:changed" with the switch.
void announce_terminals(Hub& hub);

}  // namespace orvane::terminals
