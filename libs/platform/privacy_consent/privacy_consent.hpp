// Whether the user or the machine has denied a capture device (the camera, the microphone)
// to desktop programs. This system keeps no such consent store, so the one implementation
// is the memory one: every capability not denied unless a test says otherwise.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::platform {

enum class PrivacyConsent { NotDenied = 0, UserDenied = 1, MachineDenied = 2 };

class ConsentStore {
 public:
  virtual ~ConsentStore() = default;
  // The consent of a capability ("webcam", "microphone"); never fails.
  virtual PrivacyConsent read(std::string_view capability) = 0;
};

// Answers from `answers`, NotDenied for every capability not in it.
std::shared_ptr<ConsentStore> memory_consent_store(
    std::map<std::string, PrivacyConsent, std::less<>> answers = {});

}  // namespace orvane::platform
