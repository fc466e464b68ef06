// The "orvane" command in a terminal: a small sh script in the user's ~/.local/bin that
// starts the command-line companion, and the user's PATH entry for that folder in the
// session environment ($XDG_CONFIG_HOME/environment.d/60-orvane.conf). The desktop program
// installs, removes and reports on both for the Settings page. Nothing is kept in memory:
// the script and the environment file are the state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::mcp {

namespace fs = std::filesystem;

// The first line of every shim this program writes; a file without it is someone else's.
inline constexpr std::string_view kShimHeader =
    "# orvane-cli shim v1 \u2014 managed by Orvane, safe to delete";
inline constexpr std::string_view kShimTargetPrefix = "# orvane-cli target: ";
// The session environment file that holds the user's PATH entries of this program.
inline constexpr std::string_view kUserPathFileName = "60-orvane.conf";

struct ShimInfo {
  fs::path path;
  std::optional<fs::path> target;
};

struct ShimStatus {
  fs::path path;
  bool stale = false;
  bool onPath = false;
  bool needsNewShell = false;
};

// $HOME/.local/bin; none when HOME is unset or empty.
std::optional<fs::path> shim_dir();
// The script text that runs `target` with every argument given to it.
std::string shim_text(const fs::path& target);
// The shim of this program, or none (absent, unreadable or not ours).
std::optional<ShimInfo> read_shim();
std::optional<ShimStatus> shim_status();
Status install_cli_shim(const fs::path& target);
Status remove_cli_shim();

// {supported, available, installed, stale, path, onPath, needsNewShell, inApplications,
// sidecar} for the companion's executable found beside this one (none: not bundled).
json::Value command_install(const std::optional<fs::path>& sidecar);
Result<json::Value> install_command(const std::optional<fs::path>& sidecar);
Result<json::Value> uninstall_command(const std::optional<fs::path>& sidecar);

// A PATH entry with white space trimmed and trailing "/" removed.
std::string normalize_path_entry(std::string_view entry);
bool path_entry_matches(std::string_view entry, const fs::path& folder);

// The user's PATH: the value of the "PATH=" line of the session environment file, a
// ":"-separated list in which "$HOME", "${HOME}" and "~" name the home folder. A file without
// such a line holds no value.
struct UserPath {
  enum class State { absent, unreadable, present } state = State::absent;
  std::string text;  // the value after "PATH="
  std::string file;  // the whole file, when it was read
};
// $XDG_CONFIG_HOME (when absolute, else $HOME/.config)/environment.d/60-orvane.conf; none
// without a home folder.
std::optional<fs::path> user_path_file();
UserPath read_user_path();
// Sets the file's "PATH=" line to `text` (the other lines stay), writing it whole through a
// temporary beside it (a linked file through its target) and keeping its mode.
bool write_user_path(std::string_view text);
// Whether an entry of the ":"-separated value names `folder`.
bool user_path_has_folder(std::string_view value, const fs::path& folder);

}  // namespace orvane::mcp
