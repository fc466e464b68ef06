// The pairing-code book: the short codes this host shows so that a browser or phone can
// pair by typing one. A code is 8 characters of kPairingAlphabet, live for 180 seconds,
// redeemable once; a redeemed or withdrawn code is remembered as used for 180 seconds.
// Redeem attempts are limited to 10 in any 60 seconds per source address, whatever their
// codes: wrong codes spend the limits of the addresses that sent them, never the owner's.
// Beside that, the host keeps a ceiling on the wrong codes of all addresses together
// against the codes shown: 1000 within 60 seconds withdraw every live code (each told as
// dismissed, and the page shows a new one), so that many addresses together cannot go on
// guessing one code; a code minted after that starts afresh, and nothing is refused for
// the ceiling.
//
// The book itself is a plain value that is told the time by its caller, so tests drive
// it with any clock; the Hub keeps the one book of the program behind its pairing lock
// (`pairing_book`).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::hub {

class Hub;

inline constexpr std::string_view kPairingAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::int64_t kPairingLifetimeMs = 180000;

// Why a redeem was refused, in wire order: "invalid-code", "expired-code", "used-code",
// "rate-limited".
enum class PairRefusal : std::uint8_t { invalid_code, expired_code, used_code, rate_limited };
std::string_view wire_name(PairRefusal r);

struct PairingCode {
  std::string code;  // 8 characters of kPairingAlphabet
  std::int64_t expires_at_ms = 0;
};

// Drops white space and '-', upper-cases the rest.
std::string normalise_pairing_code(std::string_view presented);

class PairingCodes {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kLifetime{180};
  static constexpr std::chrono::seconds kAttemptWindow{60};
  static constexpr std::size_t kAttemptLimit = 10;
  static constexpr std::size_t kWrongCodeCeiling = 1000;

  struct Redeemed {
    std::optional<PairRefusal> refusal;  // none: accepted
    std::vector<std::string> withdrawn;  // the live codes the ceiling withdrew
  };

  // Mints a code that is not live yet. `unix_ms` is the wall clock (negative reads as 0).
  PairingCode issue(Instant now, std::int64_t unix_ms);
  // Accepted (nothing) or the refusal. Every attempt counts against the limit of its
  // `source` (the peer's address); a wrong code counts against the host's ceiling too.
  std::optional<PairRefusal> redeem(std::string_view presented, std::string_view source,
                                    Instant now) {
    return redeem_telling(presented, source, now).refusal;
  }
  // The same, with the codes that this attempt's reaching the ceiling withdrew.
  Redeemed redeem_telling(std::string_view presented, std::string_view source, Instant now);
  // Moves a live code to the used codes; no attempt is counted.
  bool withdraw(std::string_view presented, Instant now);
  // Every other code stops working (after a successful pairing).
  void drop_live() { live_.clear(); }
  bool is_live(std::string_view code, Instant now);
  std::size_t live_count() const { return live_.size(); }

 private:
  void purge(Instant now);
  // Finds the code by walking every entry with a constant-time comparison, so the time
  // taken does not tell how much of a guess was right.
  static std::vector<std::pair<std::string, Instant>>::iterator find(
      std::vector<std::pair<std::string, Instant>>& book, std::string_view code);

  std::map<std::string, std::deque<Instant>, std::less<>> attempts_;  // by source
  std::deque<Instant> wrong_;  // wrong codes of every source against the codes shown
  std::vector<std::pair<std::string, Instant>> live_;
  std::vector<std::pair<std::string, Instant>> used_;
};

// The Hub's one book, behind its pairing lock.
struct PairingBook {
  std::mutex mu;
  PairingCodes codes;
};
PairingBook& pairing_book(Hub& hub);

}  // namespace orvane::hub
