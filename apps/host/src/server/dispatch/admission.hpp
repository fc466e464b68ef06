// Admission: a session becomes the session of one known client, or is refused, or waits
// (at most 45 seconds) for the operator. The coroutines themselves (admit_client and the
// reply senders) are declared where they are used, so that no header of this area carries
// Asio.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "server/dispatch/extras.hpp"

namespace orvane::dispatch {

inline constexpr std::uint32_t kHostProtocolVersion = 3;
inline constexpr std::chrono::seconds kApprovalWait{45};
// How long a paired computer's socket may stay unsealed after its admission.
inline constexpr std::chrono::seconds kSealWait{10};

struct TokenCredential {
  std::string token;
};
struct SignedCredential {
  std::string nonce;
  std::string signature;
};
using Credential = std::variant<TokenCredential, SignedCredential>;

}  // namespace orvane::dispatch
