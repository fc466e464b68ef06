#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/folders/folders.hpp"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An XDG base variable counts only when it holds an absolute path.
fs::path xdg_base(const char* name, const fs::path& fallback) {
  std::string v = env(name);
  if (!v.empty() && v.front() == '/') return fs::path(v);
  return fallback;
}

// Reads one entry of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
fs::path user_dir(const fs::path& config, const fs::path& home, std::string_view key,
                  const char* fallback) {
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos || std::string_view(line).substr(0, eq) != key) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (rest.empty() || rest == "/") return home;  // "$HOME/" means the folder is disabled
      return home / fs::path(rest).relative_path();
    }
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return home / fallback;
}

}  // namespace

Result<Folders> user_folders() {
  std::string home_text = env("HOME");
  if (home_text.empty()) {
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home_text = pw->pw_dir;
  }
  if (home_text.empty()) return fail("folders: no home folder (HOME is not set)");
  fs::path home(home_text);
  Folders f;
  f.home = home;
  f.data = xdg_base("XDG_DATA_HOME", home / ".local/share") / "orvane";
  f.logs = xdg_base("XDG_STATE_HOME", home / ".local/state") / "orvane" / "logs";
  fs::path config = xdg_base("XDG_CONFIG_HOME", home / ".config");
  f.downloads = user_dir(config, home, "XDG_DOWNLOAD_DIR", "Downloads");
  f.pictures = user_dir(config, home, "XDG_PICTURES_DIR", "Pictures");
  return f;
}

Result<fs::path> downloads_folder() {
  auto folders = user_folders();
  if (!folders.ok()) return folders.error();
  std::error_code ec;
  fs::create_directories(folders->downloads, ec);
  if (!fs::is_directory(folders->downloads, ec)) {
    return fail("no Downloads folder: " + folders->downloads.string() + " cannot be made" +
                (ec ? ": " + ec.message() : std::string()));
  }
  return folders->downloads;
}

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace orvane::platform
