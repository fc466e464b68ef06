#include "mcp/command_shim.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/base/text.hpp"

namespace orvane::mcp {

namespace {

constexpr std::string_view kShimFileName = "orvane";
constexpr fs::perms kShimMode = static_cast<fs::perms>(0755);

std::optional<fs::path> shim_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

std::string_view shim_trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

std::vector<std::string_view> shim_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string shim_display(const fs::path& p) { return base::utf8_lossy(p.native()); }

// The folder as it compares with PATH entries: without trailing "/".
fs::path shim_folder_key(const fs::path& folder) {
  return fs::path(normalize_path_entry(folder.native()));
}

// "$HOME/…", "${HOME}/…" and "~/…" with the home folder put in.
std::string shim_expand_home(std::string_view entry, const std::optional<fs::path>& home) {
  if (!home) return std::string(entry);
  for (std::string_view prefix : {"$HOME", "${HOME}", "~"}) {
    if (entry.rfind(prefix, 0) == 0) {
      const std::string_view rest = entry.substr(prefix.size());
      if (rest.empty() || rest.front() == '/') return home->native() + std::string(rest);
    }
  }
  return std::string(entry);
}

bool shim_in_process_path(const fs::path& folder) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const fs::path key = shim_folder_key(folder);
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && fs::path(normalize_path_entry(entry)) == key) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

bool shim_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::optional<fs::path> shim_dir() {
  auto home = shim_home();
  if (!home) return std::nullopt;
  return *home / ".local" / "bin";
}

std::string shim_text(const fs::path& target) {
  std::string text = "#!/bin/sh\n";
  text += kShimHeader;
  text += '\n';
  text += kShimTargetPrefix;
  text += shim_display(target);
  text += '\n';
  text += "exec " + base::shell_single_quoted(target.native()) + " \"$@\"\n";
  return text;
}

std::optional<ShimInfo> read_shim() {
  auto dir = shim_dir();
  if (!dir) return std::nullopt;
  const fs::path path = *dir / kShimFileName;
  auto text = base::read_file(path);
  if (!text.ok()) return std::nullopt;
  const auto lines = shim_lines(*text);
  // The interpreter line comes first; the header follows it.
  if (lines.size() < 2 || shim_trim(lines[0]) != "#!/bin/sh" || shim_trim(lines[1]) != kShimHeader) {
    return std::nullopt;
  }
  ShimInfo info{path, std::nullopt};
  if (lines.size() >= 3) {
    const std::string_view second = shim_trim(lines[2]);
    if (second.rfind(kShimTargetPrefix, 0) == 0 && second.size() > kShimTargetPrefix.size()) {
      info.target = fs::path(std::string(second.substr(kShimTargetPrefix.size())));
    }
  }
  return info;
}

std::string normalize_path_entry(std::string_view entry) {
  std::string_view s = shim_trim(entry);
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool path_entry_matches(std::string_view entry, const fs::path& folder) {
  if (shim_trim(entry).empty()) return false;
  return normalize_path_entry(entry) == normalize_path_entry(folder.native());
}

std::optional<fs::path> user_path_file() {
  auto home = shim_home();
  if (!home) return std::nullopt;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const fs::path config = xdg != nullptr && *xdg == '/' ? fs::path(xdg) : *home / ".config";
  return config / "environment.d" / kUserPathFileName;
}

UserPath read_user_path() {
  auto file = user_path_file();
  if (!file) return {UserPath::State::unreadable, {}, {}};
  std::error_code ec;
  const auto st = fs::status(*file, ec);
  if (st.type() == fs::file_type::not_found) return {UserPath::State::absent, {}, {}};
  auto text = base::read_file(*file);
  if (!text.ok()) return {UserPath::State::unreadable, {}, {}};
  UserPath out{UserPath::State::absent, {}, std::move(*text)};
  // The last assignment is the one the session takes.
  for (std::string_view line : shim_lines(out.file)) {
    const std::string_view t = shim_trim(line);
    if (t.rfind("PATH=", 0) != 0) continue;
    out.state = UserPath::State::present;
    out.text = std::string(t.substr(5));
  }
  return out;
}

bool write_user_path(std::string_view text) {
  auto file = user_path_file();
  if (!file) return false;
  const UserPath now = read_user_path();
  if (now.state == UserPath::State::unreadable) return false;
  std::string out;
  bool placed = false;
  for (std::string_view line : shim_lines(now.file)) {
    if (shim_trim(line).rfind("PATH=", 0) == 0) {
      if (placed) continue;  // one assignment is left
      out += "PATH=" + std::string(text) + "\n";
      placed = true;
      continue;
    }
    out += std::string(line) + "\n";
  }
  if (out == "\n") out.clear();
  if (!placed) {
    if (out.empty()) out = "# The orvane command's folder, added by Orvane.\n";
    out += "PATH=" + std::string(text) + "\n";
  }
  if (!base::ensure_dir(file->parent_path()).ok()) return false;
  return base::write_file_atomic(*file, out, {.keep_mode = true, .through_links = true}).ok();
}

bool user_path_has_folder(std::string_view value, const fs::path& folder) {
  const auto home = shim_home();
  std::string_view rest = value;
  while (true) {
    const auto colon = rest.find(':');
    if (path_entry_matches(shim_expand_home(rest.substr(0, colon), home), folder)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<ShimStatus> shim_status() {
  auto shim = read_shim();
  if (!shim) return std::nullopt;
  const fs::path folder = shim->path.parent_path();
  const UserPath user = read_user_path();
  const bool in_user_path =
      user.state == UserPath::State::present && user_path_has_folder(user.text, folder);
  const bool in_process_path = shim_in_process_path(folder);
  std::error_code ec;
  const bool stale = !shim->target || !fs::exists(fs::status(*shim->target, ec));
  return ShimStatus{shim->path, stale, in_user_path || in_process_path,
                    in_user_path && !in_process_path};
}

Status install_cli_shim(const fs::path& target) {
  auto dir = shim_dir();
  if (!dir) return fail(ErrorKind::unavailable, "no HOME on this machine");
  // A line break in the path would end the comment line and let the rest run as a command.
  if (target.native().find_first_of("\r\n") != std::string::npos) {
    return fail(ErrorKind::invalid_input, "the path " + shim_display(target) + " holds a line break");
  }
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("creating " + shim_display(*dir) + ": " + ec.message());
  const fs::path path = *dir / kShimFileName;
  if (shim_exists(path) && !read_shim()) {
    return fail(ErrorKind::denied, shim_display(path) + " already exists and isn't ours");
  }
  if (auto st = base::write_file_atomic(path, shim_text(target)); !st.ok()) {
    return fail("writing " + shim_display(path) + ": " + st.error().text());
  }
  fs::permissions(path, kShimMode, ec);
  if (ec) return fail("writing " + shim_display(path) + ": " + ec.message());

  // The session's PATH takes the folder. A new value keeps the PATH the session had
  // before it: an entry of the folder alone would replace it.
  const UserPath user = read_user_path();
  bool path_ok = false;
  const std::string folder = dir->native();
  switch (user.state) {
    case UserPath::State::absent:
      path_ok = write_user_path("${PATH}:" + folder);
      break;
    case UserPath::State::present:
      if (user_path_has_folder(user.text, *dir)) {
        path_ok = true;
      } else if (user.text.empty()) {
        path_ok = write_user_path("${PATH}:" + folder);
      } else if (user.text.back() == ':') {
        path_ok = write_user_path(user.text + folder);
      } else {
        path_ok = write_user_path(user.text + ":" + folder);
      }
      break;
    case UserPath::State::unreadable:
      break;
  }
  if (!path_ok) {
    return fail("it was written to " + shim_display(*dir) +
                " but that folder couldn't be added to your PATH");
  }
  return {};
}

Status remove_cli_shim() {
  auto shim = read_shim();
  if (!shim) return {};
  std::error_code ec;
  fs::remove(shim->path, ec);
  if (ec) return fail("removing " + shim_display(shim->path) + ": " + ec.message());
  const UserPath user = read_user_path();
  if (user.state == UserPath::State::present) {
    // Every entry naming the folder goes; the others stay in order, blank ones included.
    const fs::path folder = shim->path.parent_path();
    const auto home = shim_home();
    std::string kept;
    bool dropped = false;
    bool first = true;
    std::string_view rest = user.text;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (path_entry_matches(shim_expand_home(entry, home), folder)) {
        dropped = true;
      } else {
        if (!first) kept += ':';
        kept += entry;
        first = false;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (dropped) (void)write_user_path(kept);  // a failure leaves the entry; removal holds
  }
  return {};
}

json::Value command_install(const std::optional<fs::path>& sidecar) {
  const auto status = shim_status();
  json::Value out = json::Value::object();
  out["supported"] = true;
  out["available"] = sidecar.has_value();
  out["installed"] = status.has_value();
  out["stale"] = status ? status->stale : false;
  out["path"] = status ? shim_display(status->path) : std::string();
  out["onPath"] = status ? status->onPath : false;
  out["needsNewShell"] = status ? status->needsNewShell : false;
  out["inApplications"] = true;
  out["sidecar"] = sidecar ? shim_display(*sidecar) : std::string();
  return out;
}

Result<json::Value> install_command(const std::optional<fs::path>& sidecar) {
  if (!sidecar) {
    return fail(ErrorKind::unavailable, "The orvane CLI isn't bundled in this build of the app.");
  }
  if (auto st = install_cli_shim(*sidecar); !st.ok()) {
    return fail(st.error().kind(), "Couldn't install the orvane command: " + st.error().text() + ".");
  }
  return command_install(sidecar);
}

Result<json::Value> uninstall_command(const std::optional<fs::path>& sidecar) {
  if (auto st = remove_cli_shim(); !st.ok()) {
    return fail(st.error().kind(), "Couldn't remove the orvane command: " + st.error().text() + ".");
  }
  return command_install(sidecar);
}

}  // namespace orvane::mcp
