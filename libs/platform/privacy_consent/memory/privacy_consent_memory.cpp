#include "platform/privacy_consent/privacy_consent.hpp"

namespace orvane::platform {

namespace {

class MemoryConsentStore final : public ConsentStore {
 public:
  explicit MemoryConsentStore(std::map<std::string, PrivacyConsent, std::less<>> answers)
      : answers_(std::move(answers)) {}
  PrivacyConsent read(std::string_view capability) override {
    const auto it = answers_.find(capability);
    return it == answers_.end() ? PrivacyConsent::NotDenied : it->second;
  }

 private:
  const std::map<std::string, PrivacyConsent, std::less<>> answers_;
};

}  // namespace

std::shared_ptr<ConsentStore> memory_consent_store(
    std::map<std::string, PrivacyConsent, std::less<>> answers) {
  return std::make_shared<MemoryConsentStore>(std::move(answers));
}

}  // namespace orvane::platform
