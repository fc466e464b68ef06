#include "camera_ext/vcam_server.hpp"

#include <mutex>
#include <string>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "platform/folders/folders.hpp"
#include "platform/vcam_feed/vcam_feed.hpp"

namespace orvane::camera_ext {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProbeLog = "orvane::camera_ext";
constexpr std::string_view kFeedLog = "orvane::camera_ext::vcam_feed::imp";
constexpr std::string_view kCopyPrefix = "libgstorvanevcam-";

bool file_there(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

}  // namespace

std::optional<fs::path> locate_vcam_server() {
  const auto resources = platform::resource_dir();
  if (!resources) return std::nullopt;
  const fs::path& dir = *resources;
  for (const fs::path& p : {dir / "vcam-filter" / kVcamLibraryName, dir / kVcamLibraryName,
                            dir / "deps" / kVcamLibraryName})
    if (file_there(p)) return p;
  return std::nullopt;
}

bool vcam_server_shipped() {
  static const bool shipped = locate_vcam_server().has_value();
  return shipped;
}

std::optional<fs::path> vcam_filter_dir() {
  auto folders = platform::user_folders();
  if (!folders.ok()) return std::nullopt;
  // The data folder is $XDG_DATA_HOME/orvane: GStreamer's user folder sits beside it.
  return folders->data.parent_path() / "gstreamer-1.0" / "plugins";
}

std::optional<fs::path> vcam_server_install_path() {
  static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
    auto library = locate_vcam_server();
    if (!library) return std::nullopt;
    auto bytes = base::read_file(*library);
    if (!bytes.ok()) return std::nullopt;
    auto dir = vcam_filter_dir();
    if (!dir) return std::nullopt;
    return *dir / (std::string(kCopyPrefix) + base::sha256_hex(*bytes).substr(0, 16) + ".so");
  }();
  return path;
}

bool is_vcam_server_copy(std::string_view name) {
  if (name.size() != kCopyPrefix.size() + 16 + 3 || !name.starts_with(kCopyPrefix) ||
      !name.ends_with(".so"))
    return false;
  for (char c : name.substr(kCopyPrefix.size(), 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<fs::path> install_vcam_server() {
  auto library = locate_vcam_server();
  if (!library) return fail("this build ships no " + std::string(kVcamLibraryName));
  auto path = vcam_server_install_path();
  if (!path) return fail("no data folder on this machine");
  if (!path->has_parent_path()) return fail("the server directory has no parent");
  const fs::path dir = path->parent_path();
  ORVANE_TRY(base::ensure_dir(dir));
  if (!file_there(*path)) {
    ORVANE_ASSIGN(std::string bytes, base::read_file(*library));
    ORVANE_TRY(base::write_file_atomic(*path, bytes));
  }
  prune_vcam_server_copies(dir, *path);
  return *path;
}

void prune_vcam_server_copies(const fs::path& dir, const std::optional<fs::path>& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (!is_vcam_server_copy(entry.path().filename().string())) continue;
    if (keep && entry.path() == *keep) continue;
    std::error_code ignored;
    fs::remove(entry.path(), ignored);
  }
}

std::string_view vcam_probe_name(VcamProbe probe) {
  switch (probe) {
    case VcamProbe::vending:
      return "Vending";
    case VcamProbe::absent:
      return "Absent";
    case VcamProbe::foreign:
      return "Foreign";
  }
  return "Absent";
}

VcamProbe probe_vcam_registration() {
  auto dir = vcam_filter_dir();
  if (!dir) return VcamProbe::absent;
  const auto own = vcam_server_install_path();
  std::optional<fs::path> other;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return VcamProbe::absent;
  for (const auto& entry : it) {
    if (!is_vcam_server_copy(entry.path().filename().string())) continue;
    if (own && entry.path() == *own) return VcamProbe::vending;
    other = entry.path();
  }
  if (!other) return VcamProbe::absent;
  log::debug(kProbeLog, "vcam probe: {} is not this build's server", other->string());
  return VcamProbe::foreign;
}

std::shared_ptr<platform::VcamFeed> vcam_feed() {
  static const std::shared_ptr<platform::VcamFeed> feed = [] {
    if (!vcam_server_shipped()) {
      log::warn(kFeedLog, "vcam feed: this build ships no {}; no camera to feed", kVcamLibraryName);
      return platform::no_vcam_feed();
    }
    // The frame section is created by the first publish or presence test; a failure is
    // logged once and final.
    return platform::shm_vcam_feed();
  }();
  return feed;
}

}  // namespace orvane::camera_ext
