#include "camera/privacy.hpp"

namespace orvane::camera {

std::string_view device_permission_text(DevicePermission permission) {
  switch (permission) {
    case DevicePermission::Unsupported:
      return "unsupported";
    case DevicePermission::Authorized:
      return "authorized";
    case DevicePermission::NotDetermined:
      return "not-determined";
    case DevicePermission::Denied:
      return "denied";
    case DevicePermission::Restricted:
      return "restricted";
  }
  return "unsupported";
}

std::string_view device_permission_name(DevicePermission permission) {
  switch (permission) {
    case DevicePermission::Unsupported:
      return "Unsupported";
    case DevicePermission::Authorized:
      return "Authorized";
    case DevicePermission::NotDetermined:
      return "NotDetermined";
    case DevicePermission::Denied:
      return "Denied";
    case DevicePermission::Restricted:
      return "Restricted";
  }
  return "Unsupported";
}

json::Value write_device_permission(DevicePermission permission) {
  return json::Value(std::string(device_permission_text(permission)));
}

DevicePermission permission_from_consent(platform::PrivacyConsent consent) {
  switch (consent) {
    case platform::PrivacyConsent::NotDenied:
      return DevicePermission::Authorized;
    case platform::PrivacyConsent::UserDenied:
      return DevicePermission::Denied;
    case platform::PrivacyConsent::MachineDenied:
      return DevicePermission::Restricted;
  }
  return DevicePermission::Authorized;
}

platform::PrivacyConsent read_privacy_consent(std::string_view capability) {
  static const auto store = platform::memory_consent_store();
  return read_privacy_consent(*store, capability);
}

platform::PrivacyConsent read_privacy_consent(platform::ConsentStore& store,
                                              std::string_view capability) {
  return store.read(capability);
}

}  // namespace orvane::camera
