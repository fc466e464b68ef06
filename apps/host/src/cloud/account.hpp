// The cloud account: where the cloud lives, the stored credentials, the account status the
// pages show, sign-in by device code and sign-out. Log target `orvane::cloud_account`.
//
// Credentials are read from the Hub's setting on every use; no copy is kept. The API key,
// the access token and the device code never reach a log line, a page event or an answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/answers.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::cloud {

// The built-in origins of the cloud service.
inline constexpr std::string_view kBuiltInApiOrigin = "https://api.orvane.app";
inline constexpr std::string_view kBuiltInAppOrigin = "https://app.orvane.app";

// What other areas receive to call the cloud: the origin and the key only.
struct ApiCredentials {
  std::string origin;
  std::string api_key;
};

// ORVANE_CLOUD_API trimmed and without trailing "/"; the built-in origin when unset; none
// when it holds only white space (no cloud configured).
std::optional<std::string> cloud_api_base();
// ORVANE_APP_ORIGIN without trailing "/" (white space kept); the built-in origin when unset
// or empty.
std::string cloud_app_origin();
// ORVANE_CLIENT_VERSION when set and not empty; "dev" for "0.0.0"; else the version.
std::string cloud_client_version(std::string_view app_version);

std::optional<Credentials> cloud_credentials_read(hub::Hub& hub);
std::optional<ApiCredentials> cloud_api_credentials(hub::Hub& hub);

// {signedIn, email, origin, apiOrigin}; the key and key id are never part of it.
json::Value read_cloud_account_status(hub::Hub& hub);
// "cloud-account:changed" {account, outcome}; a failed emission is dropped.
void emit_cloud_account_changed(hub::Hub& hub, std::string_view outcome);

// Hands an address or a path to the desktop's opener.
Status open_path_or_url(std::string_view target);
namespace slots {
// The desktop's opener, filled at start-up; unfilled, opening fails.
extern wiring::Slot<std::function<Status(std::string_view)>> open_path_or_url;
}  // namespace slots

// `cloud_login_start`: asks the cloud for a device code, opens the verification page and
// starts polling on the Hub's runtime; answers {userCode, verificationUri}.
Result<json::Value> cloud_login_start(const std::shared_ptr<hub::Hub>& hub);
// `cloud_logout`: revokes the key at the stored origin (best effort), forgets the caches,
// clears the credentials, emits "signed_out" and answers the status. A sign-in still
// polling afterwards stores nothing.
Result<json::Value> cloud_logout(hub::Hub& hub);

// Forgets the cached lists of the account's computers and devices.
void clear_cloud_caches();

}  // namespace orvane::cloud
