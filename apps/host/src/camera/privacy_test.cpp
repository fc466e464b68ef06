#include "camera/privacy.hpp"

#include <gtest/gtest.h>

#include "orvane/json/value.hpp"

namespace orvane::camera {
namespace {

using platform::PrivacyConsent;

TEST(Privacy, ConsentMapsOntoThePermissionAndItsTexts) {
  struct Case {
    PrivacyConsent consent;
    std::string_view wire;
    std::string_view name;
  } cases[] = {
      {PrivacyConsent::NotDenied, "\"authorized\"", "Authorized"},
      {PrivacyConsent::UserDenied, "\"denied\"", "Denied"},
      {PrivacyConsent::MachineDenied, "\"restricted\"", "Restricted"},
  };
  for (const auto& c : cases) {
    const auto permission = permission_from_consent(c.consent);
    EXPECT_EQ(json::write(write_device_permission(permission)), c.wire);
    EXPECT_EQ(device_permission_name(permission), c.name);
  }
  EXPECT_EQ(device_permission_text(DevicePermission::Unsupported), "unsupported");
  EXPECT_EQ(device_permission_text(DevicePermission::NotDetermined), "not-determined");
}

// This system keeps no consent store: nothing is denied, so both answer "authorized".
TEST(Privacy, NothingIsDeniedOnThisSystem) {
  for (const auto capability : {"webcam", "microphone"}) {
    EXPECT_EQ(read_privacy_consent(capability), PrivacyConsent::NotDenied) << capability;
  }
  auto store = platform::memory_consent_store({{"webcam", PrivacyConsent::UserDenied}});
  EXPECT_EQ(read_privacy_consent(*store, "webcam"), PrivacyConsent::UserDenied);
  EXPECT_EQ(read_privacy_consent(*store, "microphone"), PrivacyConsent::NotDenied);
}

}  // namespace
}  // namespace orvane::camera
