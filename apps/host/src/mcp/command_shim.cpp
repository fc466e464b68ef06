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

// The value of one PATH assignment line ("PATH=…" or "export PATH=…"), quotes removed and
// cut at the first blank, ";" or "#" outside quotes; none for any other line.
std::optional<std::string> shim_assigned_path(std::string_view line) {
  line = shim_trim(line);
  if (line.rfind("export", 0) == 0 && line.size() > 6 && (line[6] == ' ' || line[6] == '\t')) {
    line = shim_trim(line.substr(6));
  }
  if (line.rfind("PATH=", 0) != 0) return std::nullopt;
  line.remove_prefix(5);
  std::string value;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        value += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ' ' || c == '\t' || c == ';' || c == '#') {
      break;
    } else {
      value += c;
    }
  }
  return value;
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

std::optional<fs::path> user_profile_path() {
  auto home = shim_home();
  if (!home) return std::nullopt;
  return *home / ".profile";
}

UserPath read_user_path() {
  auto profile = user_profile_path();
  if (!profile) return {UserPath::State::unreadable, {}};
  std::error_code ec;
  const auto st = fs::status(*profile, ec);
  if (st.type() == fs::file_type::not_found) return {UserPath::State::absent, {}};
  auto text = base::read_file(*profile);
  if (!text.ok()) return {UserPath::State::unreadable, {}};
  return {UserPath::State::present, std::move(*text)};
}

bool write_user_path(std::string_view text) {
  auto profile = user_profile_path();
  if (!profile) return false;
  std::error_code ec;
  fs::path target = *profile;
  // A linked profile (dotfile managers) is written where the link points.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    target = fs::canonical(target, ec);
    if (ec) return false;
  }
  const auto st = fs::status(target, ec);
  const fs::perms mode = fs::exists(st) ? st.permissions() : static_cast<fs::perms>(0644);
  if (!base::write_file_atomic(target, text).ok()) return false;
  fs::permissions(target, mode & fs::perms::mask, ec);
  return !ec;
}

bool profile_adds_folder(std::string_view profile, const fs::path& folder) {
  const auto home = shim_home();
  for (std::string_view line : shim_lines(profile)) {
    const std::string_view trimmed = shim_trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    auto value = shim_assigned_path(trimmed);
    if (!value) continue;
    std::string_view rest(*value);
    while (true) {
      const auto colon = rest.find(':');
      if (path_entry_matches(shim_expand_home(rest.substr(0, colon), home), folder)) return true;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return false;
}

std::optional<ShimStatus> shim_status() {
  auto shim = read_shim();
  if (!shim) return std::nullopt;
  const fs::path folder = shim->path.parent_path();
  const UserPath user = read_user_path();
  const bool in_user_path =
      user.state == UserPath::State::present && profile_adds_folder(user.text, folder);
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

  const UserPath user = read_user_path();
  bool path_ok = false;
  switch (user.state) {
    case UserPath::State::absent:
      path_ok = write_user_path(std::string(kManagedPathLine) + "\n");
      break;
    case UserPath::State::present:
      if (profile_adds_folder(user.text, *dir)) {
        path_ok = true;
      } else {
        std::string text = user.text;
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += kManagedPathLine;
        text += '\n';
        path_ok = write_user_path(text);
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
    std::string kept;
    bool dropped = false;
    for (std::string_view line : shim_lines(user.text)) {
      if (shim_trim(line) == kManagedPathLine) {
        dropped = true;
        continue;
      }
      kept += line;
      kept += '\n';
    }
    // The split drops the final line break's empty tail; a text without one keeps that.
    if (!user.text.empty() && user.text.back() != '\n' && !kept.empty()) kept.pop_back();
    if (dropped) write_user_path(kept);  // a failure here leaves the line; removal still holds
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
