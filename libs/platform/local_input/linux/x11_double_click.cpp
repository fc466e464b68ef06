// The double-click time and distance GTK programs use on this desktop: the XSETTINGS
// manager's Net/DoubleClickTime and Net/DoubleClickDistance when a manager runs and sets
// them, else gtk-double-click-time and gtk-double-click-distance of the settings.ini files
// GTK reads (the user's first, then the system's), else the defaults.

#include "platform/local_input/linux/x11_double_click.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/screen/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#undef Status

namespace orvane::platform {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::int32_t> whole_number(std::string_view s) {
  s = trim(s);
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The XSETTINGS block: byte order, serial, count, then per setting its type, name, serial
// and value (integers only are read).
void read_xsettings(const std::string& data, DoubleClickSettings& out) {
  if (data.size() < 12) return;
  const bool msb = data[0] != 0;
  std::size_t at = 0;
  const auto u32 = [&](std::size_t p) -> std::optional<std::uint32_t> {
    if (p + 4 > data.size()) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + p);
    return msb ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
                  b[3])
               : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 |
                  b[0]);
  };
  const auto u16 = [&](std::size_t p) -> std::optional<std::uint16_t> {
    if (p + 2 > data.size()) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + p);
    return msb ? std::uint16_t(b[0] << 8 | b[1]) : std::uint16_t(b[1] << 8 | b[0]);
  };
  const auto pad4 = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
  const auto count = u32(8);
  if (!count) return;
  at = 12;
  for (std::uint32_t i = 0; i < *count && at + 4 <= data.size(); ++i) {
    const auto type = static_cast<unsigned char>(data[at]);
    const auto name_len = u16(at + 2);
    if (!name_len) return;
    const std::size_t name_at = at + 4;
    if (name_at + *name_len > data.size()) return;
    const std::string_view name(data.data() + name_at, *name_len);
    at = name_at + pad4(*name_len) + 4;  // the name, then the last-change serial
    if (type == 0) {
      const auto v = u32(at);
      if (!v) return;
      const auto value = static_cast<std::int32_t>(*v);
      if (value >= 0) {
        if (name == "Net/DoubleClickTime") out.time_ms = value;
        if (name == "Net/DoubleClickDistance") out.distance = value;
      }
      at += 4;
    } else if (type == 1) {
      const auto len = u32(at);
      if (!len) return;
      at += 4 + pad4(*len);
    } else if (type == 2) {
      at += 8;
    } else {
      return;
    }
  }
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The settings.ini files GTK 3 reads, the one that wins first.
std::vector<std::string> gtk_ini_files() {
  std::vector<std::string> files;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config && *config) {
    files.push_back(std::string(config) + "/gtk-3.0/settings.ini");
  } else if (home && *home) {
    files.push_back(std::string(home) + "/.config/gtk-3.0/settings.ini");
  }
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = dirs && *dirs ? dirs : "/etc/xdg";
  std::stringstream split(list);
  for (std::string dir; std::getline(split, dir, ':');)
    if (!dir.empty()) files.push_back(dir + "/gtk-3.0/settings.ini");
  files.push_back("/etc/gtk-3.0/settings.ini");
  return files;
}

}  // namespace

DoubleClickSettings double_click_of_gtk_ini(std::string_view text) {
  DoubleClickSettings out;
  bool in_settings = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      in_settings = line == "[Settings]";
      continue;
    }
    if (!in_settings) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const auto value = whole_number(line.substr(eq + 1));
    if (key == "gtk-double-click-time") out.time_ms = value;
    if (key == "gtk-double-click-distance") out.distance = value;
  }
  return out;
}

DoubleClickSettings x11_double_click_settings(x11::Connection& conn) {
  DoubleClickSettings out;
  const std::string selection = "_XSETTINGS_S" + std::to_string(conn.screen());
  const Atom sel = XInternAtom(conn.dpy(), selection.c_str(), False);
  const ::Window owner = XGetSelectionOwner(conn.dpy(), sel);
  if (owner != None) {
    const Atom prop = XInternAtom(conn.dpy(), "_XSETTINGS_SETTINGS", False);
    if (auto data = conn.byte_property(owner, prop)) read_xsettings(*data, out);
    (void)conn.take_error();  // an owner that went away meanwhile leaves the files to tell
  }
  for (const auto& file : gtk_ini_files()) {
    if (out.time_ms && out.distance) break;
    const auto text = read_file(file);
    if (!text) continue;
    const DoubleClickSettings ini = double_click_of_gtk_ini(*text);
    if (!out.time_ms) out.time_ms = ini.time_ms;
    if (!out.distance) out.distance = ini.distance;
  }
  return out;
}

}  // namespace orvane::platform
