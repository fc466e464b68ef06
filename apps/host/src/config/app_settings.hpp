// The program's configuration as the web-view shell needs it before any window exists: who
// the program is, the one window the shell opens by itself, which disk files pages may load,
// where pages come from, packaging and the plugins' settings. Constant data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/glob.hpp"
#include "config/plugin_settings.hpp"
#include "orvane/base/result.hpp"
#include "platform/shell/shell.hpp"
#include "version.hpp"

namespace orvane::config {

// The windows the settings name are described with the shell's own record.
using WindowSettings = platform::shell::WindowOptions;
using Theme = platform::shell::Theme;

struct AssetScopeSettings {
  std::vector<std::string> allow;  // patterns; "$APPDATA" is the program's data folder
  std::vector<std::string> deny;
  bool require_literal_leading_dot = false;

  bool operator==(const AssetScopeSettings&) const = default;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  AssetScopeSettings asset_scope;

  bool operator==(const SecuritySettings&) const = default;
};

// An absolute URL split into its parts.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" at least

  bool operator==(const ParsedUrl&) const = default;
  std::string to_string() const;
};
// Accepts "scheme://host[:port][/path]" with a letter-led scheme, a non-empty host of
// letters, digits, ".", "-" (or a bracketed IPv6 literal) and a port up to 65535.
Result<ParsedUrl> parse_url(std::string_view text);

struct PackagingSettings {
  std::vector<std::filesystem::path> icons;
  std::vector<std::filesystem::path> external_programs;

  bool operator==(const PackagingSettings&) const = default;
};

struct AppSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool global_script_object = false;
  ParsedUrl dev_server;  // the front end's development server; release builds never use it
  std::filesystem::path frontend_folder;  // a folder: pages come from the embedded assets
  PackagingSettings packaging;
  PluginSettings plugins;

  bool operator==(const AppSettings&) const = default;
};

inline constexpr std::string_view kProductName = "Orvane";
inline constexpr std::string_view kVersionText = kVersion;
inline constexpr std::string_view kIdentifier = "com.orvane.desktop";
inline constexpr std::string_view kDevServerUrl = "http://localhost:36410/";

// The policy every page of the program's origin is served with (the page's inline scripts
// and the program's scripts are added to "script-src" by their hashes). Scripts come only
// from the program's own origin; pictures, recordings and files of the user come through
// the user-file protocol, and the recording player's media from the program's loopback media
// route (at a port the system picks); pages hold no frames.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: orvane-file:; media-src 'self' data: blob: mediastream: "
    "orvane-file: http://127.0.0.1:*; font-src 'self' data:; connect-src 'self' orvane-file:; "
    "object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'";
// The same for pages of the front end's development server, which serves the scripts and
// pushes updates over a WebSocket of its own.
inline constexpr std::string_view kDevContentSecurityPolicy =
    "default-src 'self' http://localhost:36410; script-src 'self' http://localhost:36410; "
    "style-src 'self' 'unsafe-inline' http://localhost:36410; "
    "img-src 'self' data: blob: orvane-file: http://localhost:36410; media-src 'self' data: "
    "blob: mediastream: orvane-file: http://127.0.0.1:*; "
    "font-src 'self' data: http://localhost:36410; "
    "connect-src 'self' orvane-file: http://localhost:36410 ws://localhost:36410; "
    "object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'";

// The Settings window: "Orvane Settings", 1040 x 720, at least 760 x 560, hidden, dark.
WindowSettings main_window_settings();

// The program's settings. Fails only when the development server address does not parse.
Result<AppSettings> build_app_settings(std::string_view dev_server_url = kDevServerUrl);

// The files pages may load through the asset protocol: the allowed patterns with "$APPDATA"
// resolved. A pattern ending in "/**" covers its folder and everything beneath it, hidden
// names included.
class AssetScope {
 public:
  static Result<AssetScope> compile(const AssetScopeSettings& settings,
                                    const std::filesystem::path& app_data_dir);

  // Whether a file may be served. The path is made absolute and resolved (symbolic links and
  // ".." segments) first, so nothing outside the allowed folders passes through them.
  bool allows(const std::filesystem::path& path) const;

 private:
  bool matches_any(const std::vector<GlobPattern>& patterns, const std::string& path) const;
  std::vector<GlobPattern> allow_;
  std::vector<GlobPattern> deny_;
};

// The log text of a refused asset-protocol request (answered with status 403).
std::string asset_scope_refusal_text(const std::filesystem::path& path);

}  // namespace orvane::config
