// The privacy consent of the camera and the microphone as the pages and the webcam see it:
// the permission states with their wire texts, and the consent read behind them.
#pragma once

#include <memory>
#include <string_view>

#include "orvane/json/value.hpp"
#include "platform/privacy_consent/privacy_consent.hpp"

namespace orvane::camera {

enum class DevicePermission { Unsupported, Authorized, NotDetermined, Denied, Restricted };

// "unsupported", "authorized", "not-determined", "denied", "restricted".
std::string_view device_permission_text(DevicePermission permission);
// The variant's name ("Denied"), which error messages show.
std::string_view device_permission_name(DevicePermission permission);
json::Value write_device_permission(DevicePermission permission);

// NotDenied is Authorized, UserDenied Denied, MachineDenied Restricted.
DevicePermission permission_from_consent(platform::PrivacyConsent consent);

// The consent of a capability ("webcam", "microphone") in the process's consent store, which
// on this system denies nothing.
platform::PrivacyConsent read_privacy_consent(std::string_view capability);
// The same from a given store.
platform::PrivacyConsent read_privacy_consent(platform::ConsentStore& store,
                                              std::string_view capability);

}  // namespace orvane::camera
