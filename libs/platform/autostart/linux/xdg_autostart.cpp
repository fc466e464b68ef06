#include "platform/autostart/linux/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "orvane/base/fs.hpp"
#include "platform/folders/folders.hpp"

namespace orvane::platform::autostart {

namespace fs = std::filesystem;

namespace {

// One word of an Exec value: quoted, with the characters the quoting rule names escaped,
// percent signs doubled (they start field codes), then every backslash doubled again
// because the value is a string whose own escapes are read first.
Result<std::string> exec_word(std::string_view word) {
  std::string quoted = "\"";
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      return fail("a control character cannot stand in an autostart entry");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class XdgLaunchAtLogin final : public LaunchAtLogin {
 public:
  explicit XdgLaunchAtLogin(AutostartEntry entry) : entry_(std::move(entry)) {}

  Result<bool> is_enabled() override {
    ORVANE_ASSIGN(fs::path file, entry_file());
    std::error_code ec;
    const bool there = fs::is_regular_file(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail("could not read the autostart entry " + file.string() + ": " + ec.message());
    }
    return there;
  }

  Status enable() override {
    ORVANE_ASSIGN(fs::path file, entry_file());
    ORVANE_ASSIGN(std::string exec, desktop_exec_line(entry_.executable, entry_.args));
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=" +
        entry_.name +
        "\n"
        "Exec=" +
        exec +
        "\n"
        "Terminal=false\n"
        "StartupNotify=false\n";
    ORVANE_TRY(base::ensure_dir(file.parent_path()));
    return base::write_file_atomic(file, text)
        .context("writing the autostart entry " + file.string());
  }

  Status disable() override {
    ORVANE_ASSIGN(fs::path file, entry_file());
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return fail("removing the autostart entry " + file.string() + ": " + std::strerror(errno));
    }
    return {};
  }

 private:
  Result<fs::path> entry_file() const {
    ORVANE_ASSIGN(fs::path dir, autostart_dir());
    return dir / (entry_.file_stem + ".desktop");
  }

  AutostartEntry entry_;
};

}  // namespace

Result<fs::path> autostart_dir() {
  // A relative XDG_CONFIG_HOME is not valid and is passed over.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return fs::path(config) / "autostart";
  }
  ORVANE_ASSIGN(Folders folders, user_folders());
  return folders.home / ".config" / "autostart";
}

Result<std::string> desktop_exec_line(const fs::path& executable,
                                      const std::vector<std::string>& args) {
  ORVANE_ASSIGN(std::string line, exec_word(executable.string()));
  for (const auto& a : args) {
    ORVANE_ASSIGN(std::string word, exec_word(a));
    line += ' ';
    line += word;
  }
  return line;
}

std::shared_ptr<LaunchAtLogin> xdg_launch_at_login(AutostartEntry entry) {
  return std::make_shared<XdgLaunchAtLogin>(std::move(entry));
}

Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot tell the program's own file: " + ec.message());
  return self;
}

}  // namespace orvane::platform::autostart
