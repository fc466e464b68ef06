// Checking the update feed: the updater's settings (where the feed is, which key signs
// releases), the request, and the offer the Settings window shows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/update_feed.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::commands {

// The defaults are those of the updater's entry of the plugin settings.
inline constexpr std::string_view kDefaultUpdateEndpoint = config::kUpdateEndpointTemplate;
inline constexpr std::string_view kDefaultUpdatePubkey = config::kUpdatePublicKey;

// The updater's entry of the plugin settings. Shared object "UpdaterSettings"; without
// one the defaults apply.
struct UpdaterSettings {
  std::vector<std::string> endpoints = config::update_endpoints();
  std::string pubkey{kDefaultUpdatePubkey};
};
// {"endpoints": [...], "pubkey": "..."}
json::Value to_json(const UpdaterSettings& settings);
// Reads the entry: "endpoints" (default none), "pubkey" (required); other keys ignored.
Result<UpdaterSettings> read_updater_settings(const json::Value& entry);

// The environment variable that names the one feed address to ask in place of the
// configured ones (a test's loopback feed). The address is held to the same rule as the
// configured ones: anything but https is refused by the check, never asked. The key that
// verifies a download stays the configured one unless ORVANE_UPDATE_PUBKEY names another.
inline constexpr const char* kUpdateFeedVariable = "ORVANE_UPDATE_FEED";
// The environment variable that names the key a test's feed signs its packages with, in
// place of the configured one. It is read only beside ORVANE_UPDATE_FEED: a configured feed
// is always checked with the configured key. (Whoever sets a process's environment can
// make the program load any library anyway; this grants nothing beyond that.)
inline constexpr const char* kUpdatePubkeyVariable = "ORVANE_UPDATE_PUBKEY";
// The settings a check uses: `configured`, with its feed addresses replaced by
// ORVANE_UPDATE_FEED when that is set and not empty, and then its key by
// ORVANE_UPDATE_PUBKEY when that is set and not empty; ORVANE_UPDATE_FEED=off names no feed
// (the user's way to turn the checks off: nothing is asked).
UpdaterSettings updater_settings_in_use(UpdaterSettings configured);

// What a check needs besides the settings.
struct UpdateCheckOptions {
  std::string current_version;
  std::string target = "linux";
  std::string arch;  // the running machine's ("x86_64", "aarch64", ...)
  std::string bundle_type = "deb";
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds timeout{60000};
  // What reads a package's fields (followed by the file, "Package" and "Version"), and what
  // installs it (followed by the file alone), run without a shell.
  std::vector<std::string> package_reader = {"dpkg-deb", "--field"};
  std::vector<std::string> package_installer = {"pkexec", "apt-get", "install", "--yes"};
  // How long the installer may take, asking for the password included.
  std::chrono::minutes install_limit{30};
};
UpdateCheckOptions default_update_check_options();

// The feed address with its placeholders ({{current_version}}, {{target}}, {{arch}},
// {{bundle_type}}, also percent-encoded) filled in.
std::string expand_endpoint(std::string_view templ, const UpdateCheckOptions& options);

// Checks the feed: null when no newer version is offered, else the offer
// {"version","currentVersion","notes","date"}; or the error text for the page.
Result<json::Value> check_for_update(const UpdaterSettings& settings,
                                     const UpdateCheckOptions& options);

// Checks the feed, downloads the offered installer and verifies its minisign signature with
// the configured key. Nothing is installed on this system: a verified download answers
// kInstallUnavailable and runs nothing; a download that does not verify answers why.
// A verified download that is a Debian package of this program (Package "orvane", Version
// the offered one) is written, readable by this user only, into a private temporary folder
// and handed to the package installer; anything else is kInvalidPackage and nothing runs.
// Success means the package manager installed it: the caller restarts the program.
Status install_update(const UpdaterSettings& settings, const UpdateCheckOptions& options);

// What one feed answer means: null (no offer), the offer, or the failure. A status
// outside 200..299 or a body that is no feed document is none of these (nullopt): the next
// feed address is tried.
std::optional<Result<json::Value>> evaluate_feed(long status, std::string_view body,
                                                 const UpdateCheckOptions& options);

// Semantic versions: negative, zero or positive as a is below, equal to or above b; none
// when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
// An RFC 3339 date-time as "2025-03-07 9:05:00.12 +02:00:00"; none when it is not one.
std::optional<std::string> format_feed_date(std::string_view rfc3339);

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kNoUpdate = "no update available";
inline constexpr std::string_view kInvalidPackage = "invalid updater binary format";
inline constexpr std::string_view kNoTemporaryFolder = "failed to create temporary directory";
inline constexpr std::string_view kInstallUnavailable =
    "installing updates is not available on this system";

}  // namespace orvane::commands
