// The "orvane" command in a terminal: a small sh script in the user's ~/.local/bin that
// starts the command-line companion, and the line of the shell profile that puts that folder
// on the user's PATH. The desktop program installs, removes and reports on both for the
// Settings page. Nothing is kept in memory: the script and the profile line are the state.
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
// The profile line this program adds, and the only one it ever removes.
inline constexpr std::string_view kManagedPathLine =
    "export PATH=\"$HOME/.local/bin:$PATH\"  # added by Orvane";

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

// The user's PATH lives in the shell profile $HOME/.profile.
struct UserPath {
  enum class State { absent, unreadable, present } state = State::absent;
  std::string text;
};
std::optional<fs::path> user_profile_path();
UserPath read_user_path();
// Replaces the profile with `text` through a temporary sibling and a rename, keeping its mode.
bool write_user_path(std::string_view text);
// Whether the profile text has a line that puts `folder` on PATH: our own line, or an
// assignment of PATH (as in Debian's stock profile) with an entry naming it.
bool profile_adds_folder(std::string_view profile, const fs::path& folder);

}  // namespace orvane::mcp
