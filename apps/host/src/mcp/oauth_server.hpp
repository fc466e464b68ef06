// The OAuth state of the agent endpoint: its issuer and resource, the consents waiting for an
// answer, the codes not yet redeemed and the registration window, all in memory. Each table
// has its own lock, held briefly and never with another or across a store call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::mcp {

inline constexpr std::chrono::seconds kConsentLifetime{300};
inline constexpr std::chrono::seconds kCodeLifetime{60};
inline constexpr std::size_t kPendingConsentLimit = 16;
inline constexpr std::chrono::seconds kRegistrationWindow{600};
inline constexpr std::uint32_t kRegistrationsPerWindow = 10;

struct PendingConsent {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::string scope;
  std::optional<std::string> state;
  std::chrono::steady_clock::time_point created;
};

struct IssuedCode {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::string scope;
  std::chrono::steady_clock::time_point issued;
};

class OAuthServer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit OAuthServer(std::string issuer)
      : issuer_(std::move(issuer)), resource_(issuer_ + "/mcp") {}

  const std::string& issuer() const { return issuer_; }
  const std::string& resource() const { return resource_; }

  // Counts one registration; false when the window is full.
  bool admit_registration(Clock::time_point now);
  // Stores the consent under a new nonce; none when 16 are waiting.
  std::optional<std::string> new_pending_consent(PendingConsent consent, Clock::time_point now);
  // Takes the consent out; none when unknown or older than its lifetime.
  std::optional<PendingConsent> take_pending_consent(const std::string& nonce,
                                                     Clock::time_point now);
  std::string issue_code(IssuedCode code, Clock::time_point now);
  // Takes the code out (used up whatever follows); none when unknown or too old.
  std::optional<IssuedCode> take_code(const std::string& code, Clock::time_point now);

 private:
  const std::string issuer_;
  const std::string resource_;
  std::mutex window_mu_;
  std::optional<Clock::time_point> window_start_;
  std::uint32_t window_count_ = 0;
  std::mutex pending_mu_;
  std::map<std::string, PendingConsent> pending_;
  std::mutex codes_mu_;
  std::map<std::string, IssuedCode> codes_;
};

}  // namespace orvane::mcp
