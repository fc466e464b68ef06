// The application context: the one record the web-view shell takes before it exists. Who the
// program is, where its pages come from, which shell commands the pages of each window may
// call, and the default window icon. Everything in it is constant data of the program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_settings.hpp"
#include "config/grants.hpp"
#include "config/permissions.hpp"
#include "config/semver.hpp"
#include "config/web_assets.hpp"
#include "orvane/base/result.hpp"

namespace orvane::config {

struct PackageIdentity {
  std::string name;  // "Orvane"
  SemVer version;    // 0.15.0
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;  // "orvane"

  bool operator==(const PackageIdentity&) const = default;
};

inline constexpr std::string_view kAuthors = "Orvane";
inline constexpr std::string_view kDescription =
    "Orvane host \u2014 turns a tablet into a wireless graphics tablet for this machine.";
inline constexpr std::string_view kPackageName = "orvane";

// RGBA pixels, four bytes per pixel, rows from the top.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 32 x 32, opaque: a red field (#E01B32) with a light mark (#F6F2EC); the same pixels as the
// program's icon file. Refers to constant data.
Image default_window_icon();

struct AppContext {
  AppSettings settings;  // with the plugin settings inside
  PackageIdentity package;
  std::optional<Image> default_window_icon;
  PermissionAuthority authority;
  // The asset provider: the table in a heap block of its own.
  std::unique_ptr<WebAssetTable> assets;
};

// The texts the context converts while it is built; the program's constants by default.
struct ContextSources {
  std::string_view version_text = kVersionText;
  std::string_view dev_server_url = kDevServerUrl;
  std::vector<WindowCapability> capabilities = default_capabilities();
};

// Builds the context in its fixed order (settings, assets, identity, catalogue, grants,
// authority). Fails when a version, URL or window pattern does not convert; with the
// program's constants it does not fail.
Result<AppContext> build_app_context(WebAssetTable assets,
                                     const ContextSources& sources = ContextSources());

// Start-up: builds the context on a thread of its own with an 8 MiB stack and waits for it.
// When building fails, writes one line to standard error saying that the generated context
// failed during creation and ends the process with exit code 101; a thread that cannot be
// started ends it the same way with "unable to create thread with 8MiB stack".
AppContext create_app_context(WebAssetTable assets,
                              const ContextSources& sources = ContextSources());

inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;
inline constexpr int kContextFailureExitCode = 101;

}  // namespace orvane::config
